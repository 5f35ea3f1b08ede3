// Path text parsing and fitting.

#include "SvgPath.h"
#include "core/Exceptions.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

// One parsed text with its expected bounding box (left, top, width, height) and one point that
// must fall in the fill and one that must not.
struct PathCase
{
    const char* text;
    QRectF bounds;
    QPointF inside;
    QPointF outside;
};

// Prints only the path text, so gtest names a failing parameter by its text.
std::ostream& operator<<(std::ostream& os, const PathCase& c)
{
    return os << c.text;
}

class SvgPathParse : public ::testing::TestWithParam<PathCase>
{
};

// Edges are compared within 1e-3 because curves and arcs make the bounds floating values, not
// exact integers.
TEST_P(SvgPathParse, BoundsAndFill)
{
    const QPainterPath p = pano::ParseSvgPath(QString::fromLatin1(GetParam().text));
    const QRectF b = p.boundingRect();
    const QRectF e = GetParam().bounds;
    EXPECT_NEAR(b.left(), e.left(), 1e-3);
    EXPECT_NEAR(b.top(), e.top(), 1e-3);
    EXPECT_NEAR(b.right(), e.right(), 1e-3);
    EXPECT_NEAR(b.bottom(), e.bottom(), 1e-3);
    EXPECT_TRUE(p.contains(GetParam().inside));
    EXPECT_FALSE(p.contains(GetParam().outside));
}

// Each case traces through the parser as follows. The relative case draws the rectangle 1..11 by
// 1..6. Packed numbers such as "-.5.5" split into -0.5 and 0.5, and "1e1" reads as 10. The two
// arcs of radius 50 close a circle centred at (50, 50), which leaves (5, 5) outside. In the cubic
// case the bulge at t = 0.5 peaks at y = 0.375·(-10)·2 = -7.5, and S mirrors (10, -10) about (10,
// 0), so the second bulge reaches +7.5, a height of 15. The quadratic peaks at 0.5·(-10) = -5, and
// T mirrors its control point to give +5.
INSTANTIATE_TEST_SUITE_P(
    Panorama, SvgPathParse,
    ::testing::Values(
        PathCase{"M 0 0 L 10 0 L 10 5 L 0 5 Z", {0, 0, 10, 5}, {5, 2}, {11, 2}},
        PathCase{"m1,1 h10 v5 h-10 z", {1, 1, 10, 5}, {2, 2}, {0.5, 2}},
        PathCase{"M0 0 10 0 10 10Z", {0, 0, 10, 10}, {8, 2}, {2, 8}}, // implicit lines
        PathCase{
            "M 0 50 A 50 50 0 1 1 100 50 A 50 50 0 1 1 0 50 Z", {0, 0, 100, 100}, {50, 50}, {5, 5}},
        PathCase{"M0,0C0,-10 10,-10 10,0S20,10 20,0Z", {0, -7.5, 20, 15}, {5, -3}, {5, 3}},
        PathCase{"M0 0Q5 -10 10 0T20 0L20 5L0 5Z", {0, -5, 20, 10}, {5, -1}, {15, -1}},
        PathCase{"M-.5.5L9.5.5L9.5 1e1Z", {-0.5, 0.5, 10, 9.5}, {8, 5}, {0, 9}}));

TEST(SvgPath, RelativeArcAndCutOut)
{
    // A disc with a square hole (opposite winding): the hole is not filled.
    const QPainterPath p = pano::ParseSvgPath(
        "M 0 10 a 10 10 0 1 1 20 0 a 10 10 0 1 1 -20 0 z M 7 7 L 7 13 L 13 13 L 13 7 Z");
    // The arcs run from (0, 10) by +20 and back, closing a circle of radius 10 centred at (10,
    // 10). The centre lies in the square 7..13, while (10, 3) is in the disc and outside the
    // square.
    EXPECT_FALSE(p.contains(QPointF(10, 10)));
    EXPECT_TRUE(p.contains(QPointF(10, 3)));
}

TEST(SvgPath, ArcsOfTinyRadiiAreScaledUpOrDrawnAsTheirChord)
{
    // Scaled up to reach its end, a radius of 1e-200 becomes 5: a half disc.
    const QPainterPath half = pano::ParseSvgPath("M 0 0 A 1e-200 1e-200 0 1 0 10 0 Z");
    // The radius is raised to half the chord (10 / 2 = 5), so the arc is a half circle 10 wide and
    // 5 high.
    EXPECT_NEAR(half.boundingRect().height(), 5, 1e-9);
    EXPECT_NEAR(half.boundingRect().width(), 10, 1e-9);
    // The smallest double cannot be scaled to reach it: the chord is drawn.
    const QPainterPath chord = pano::ParseSvgPath("M 0 0 A 5e-324 5e-324 0 1 0 1e100 0 L 1e100 7");
    // There are three elements: the move, the chord as a single straight segment, and the trailing
    // L. A drawn arc would add curve elements instead.
    ASSERT_EQ(chord.elementCount(), 3);
    EXPECT_TRUE(chord.elementAt(1).isLineTo());
    EXPECT_EQ(QPointF(chord.elementAt(1)), QPointF(1e100, 0));
    EXPECT_EQ(QPointF(chord.elementAt(2)), QPointF(1e100, 7));
}

TEST(SvgPath, BadTextIsRejected)
{
    // In order: a missing y, an unknown command, an incomplete pair, a large-arc flag outside 0
    // and 1, numbers before any command, and a non-number.
    const char* bad[] = {"M 0", "X 1 2", "M 1 2 L 3", "M 0 0 A 5 5 0 2 1 10 10", "5 5", "M 1 x"};
    for (const char* text : bad)
        EXPECT_THROW(pano::ParseSvgPath(QString::fromLatin1(text)), core::EConvertError) << text;
    // Empty text yields an empty path instead of an error.
    EXPECT_TRUE(pano::ParseSvgPath("").isEmpty());
}

// The rectangle added as a path, the rectangle to fit it into, and the expected bounds afterwards.
struct FitCase
{
    QRectF path;
    QRectF into;
    QRectF result;
};

// Only the size is printed, since the size is what decides the scale.
std::ostream& operator<<(std::ostream& os, const FitCase& c)
{
    return os << c.path.width() << "x" << c.path.height();
}

class FitToRect : public ::testing::TestWithParam<FitCase>
{
};

// The expected results imply a single scale for both axes, the smaller of the two ratios, with the
// other axis centred.
TEST_P(FitToRect, OneScaleCentred)
{
    QPainterPath p;
    p.addRect(GetParam().path);
    const QRectF r = pano::FitToRect(p, GetParam().into).boundingRect();
    const QRectF e = GetParam().result;
    EXPECT_NEAR(r.left(), e.left(), 1e-9);
    EXPECT_NEAR(r.top(), e.top(), 1e-9);
    EXPECT_NEAR(r.width(), e.width(), 1e-9);
    EXPECT_NEAR(r.height(), e.height(), 1e-9);
}

// For 100x50 into 40x40, the scale is 0.4, giving 40x20 with top (40 - 20) / 2 = 10. For 10x20 at
// (5, 5), the scale is 2, giving 20x40 with left 10, so the source offset is dropped. The third
// case centres a height of 18·63.007/108.042 on y = 1.8 + 9 = 10.8.
INSTANTIATE_TEST_SUITE_P(
    Panorama, FitToRect,
    ::testing::Values(FitCase{{0, 0, 100, 50}, {0, 0, 40, 40}, {0, 10, 40, 20}},
                      FitCase{{5, 5, 10, 20}, {0, 0, 40, 40}, {10, 0, 20, 40}},
                      FitCase{{0, 0, 108.042, 63.007},
                              {27, 1.8, 18, 18},
                              {27, 10.8 - 18 * 63.007 / 108.042 / 2, 18, 18 * 63.007 / 108.042}}));

} // namespace
