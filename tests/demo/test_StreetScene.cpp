// The demo's street photos: the same place always gives the same photo,
// whether its rows are shared among threads or not and whatever photo its
// memory held before; another place or another street gives another.

#include "StreetScene.h"

#include <gtest/gtest.h>

TEST(StreetScene, APlaceGivesOnePhotoHoweverItIsMade)
{
    const demo::StreetScene street(1003, 600);
    for (const int width : {512, 4096}) { // four samples a pixel below 4096, one from it
        SCOPED_TRACE(width);
        const QImage shared = street.Render(120, width, true);
        ASSERT_EQ(shared.size(), QSize(width, width / 2));
        EXPECT_EQ(street.Render(120, width, false), shared);
        // Into the memory of another place's photo: every pixel is drawn anew.
        QImage reused = street.Render(300, width, false);
        ASSERT_NE(reused, shared);
        street.RenderInto(reused, 120, false);
        EXPECT_EQ(reused, shared);
    }
    EXPECT_NE(demo::StreetScene(1003, 600).Render(121, 512), street.Render(120, 512));
    EXPECT_NE(demo::StreetScene(1004, 600).Render(120, 512), street.Render(120, 512));
    EXPECT_EQ(demo::StreetScene(1003, 600).Render(120, 512), street.Render(120, 512));
}
