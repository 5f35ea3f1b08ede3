#include "gis/GisFramePool.h"

#include <gtest/gtest.h>
#include <set>

TEST(GisFramePool, MemoryReturnsWhenTheLastCopyOfAnImageIsGone)
{
    TGIS_FramePool pool;
    QImage a = pool.Take(QSize(40, 30), 2.0);
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(a.size(), QSize(40, 30));
    EXPECT_EQ(a.devicePixelRatio(), 2.0);
    EXPECT_EQ(a.format(), QImage::Format_ARGB32_Premultiplied);
    const uchar* first = a.constBits();
    a.fill(Qt::red);
    QImage copy = a; // a second holder
    a = QImage();
    QImage b = pool.Take(QSize(40, 30), 2.0);
    EXPECT_NE(b.constBits(), first); // still held by the copy
    EXPECT_EQ(copy.pixelColor(5, 5), QColor(Qt::red));
    copy = QImage();
    QImage c = pool.Take(QSize(40, 30), 1.0);
    EXPECT_EQ(c.constBits(), first); // back in the pool
    EXPECT_EQ(c.devicePixelRatio(), 1.0);
    // Painting into an image taken copies nothing.
    c.fill(Qt::blue);
    EXPECT_EQ(c.constBits(), first);
}

TEST(GisFramePool, PaintingIntoACopyLeavesTheOtherHoldersAlone)
{
    TGIS_FramePool pool;
    QImage a = pool.Take(QSize(8, 8), 1.0);
    a.fill(Qt::green);
    QImage b = a;
    b.fill(Qt::black); // copy on write
    EXPECT_EQ(a.pixelColor(1, 1), QColor(Qt::green));
    EXPECT_NE(a.constBits(), b.constBits());
}

TEST(GisFramePool, KeepsAFewImagesAndMakesPlainOnesBeyondThem)
{
    TGIS_FramePool pool;
    std::vector<QImage> held;
    std::set<const uchar*> memory;
    for (int i = 0; i < 6; ++i) {
        held.push_back(pool.Take(QSize(16, 16), 1.0));
        ASSERT_FALSE(held.back().isNull());
        memory.insert(held.back().constBits());
    }
    EXPECT_EQ(memory.size(), 6u); // every one its own while all are held
    held.clear();
    memory.clear();
    for (int i = 0; i < 10; ++i) {
        QImage img = pool.Take(QSize(16, 16), 1.0);
        memory.insert(img.constBits());
    }
    EXPECT_EQ(memory.size(), 1u);
    // Another size takes the memory of a free image of the old one.
    QImage wide = pool.Take(QSize(64, 16), 1.0);
    EXPECT_EQ(wide.size(), QSize(64, 16));
    wide.fill(Qt::white); // the whole of it is there
    EXPECT_TRUE(pool.Take(QSize(0, 5), 1.0).isNull());
}

TEST(GisFramePool, AnImageOutlivesItsPool)
{
    QImage kept;
    {
        TGIS_FramePool pool;
        kept = pool.Take(QSize(12, 7), 1.0);
        kept.fill(Qt::yellow);
        pool.Clear();
    }
    EXPECT_EQ(kept.pixelColor(11, 6), QColor(Qt::yellow));
}
