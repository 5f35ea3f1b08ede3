// A run of outlines drawn through a mask against its plain twin: the same
// shapes drawn one by one with the renderer.

#include "GisTestApp.h"
#include "gis/GisLayerVector.h"
#include "gis/GisOutlineRun.h"
#include "gis/GisRenderer.h"
#include "gis/GisSectionStyle.h"

#include <QPicture>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace {

// The view's side ratio, 200 / 128.3 (about 1.559), matches the canvas's 173 / 111 (about 1.559),
// so both axes get nearly the same scale, a little under 0.87 pixels per map unit.
constexpr QSize Canvas(173, 111);
const TGIS_Extent View = GisExtent(0, 0, 200, 128.3);

// Polygons of every size, some of two parts, some partly or wholly off the
// canvas, some touching and overlapping.
std::unique_ptr<TGIS_LayerVector> Scattered(int _count)
{
    // The fixed seed 38 makes every run build the same polygons, so a failing pixel can be found
    // again.
    auto l = std::make_unique<TGIS_LayerVector>();
    std::mt19937 rng(38);
    // Corners are drawn from -30 to 230, beyond the 0..200 by 0..128.3 view, so some shapes fall
    // partly or wholly off the canvas; sizes run from 0.05 to 40 units, which gives sub-pixel
    // shapes as well as large ones.
    std::uniform_real_distribution<double> at(-30, 230), size(0.05, 40);
    for (int i = 0; i < _count; ++i) {
        TGIS_Shape* s = l->CreateShape(TGIS_ShapeType::Polygon);
        // Every ninth shape (i = 0, 9, 18, ...) gets two parts, and each part is a separate
        // quadrilateral.
        const int parts = i % 9 == 0 ? 2 : 1;
        for (int p = 0; p < parts; ++p) {
            s->AddPart();
            // The width is divided by 1 to 5 by i % 5, so for i = 4 it stays under 8 units while
            // the height can still reach 40, which gives both narrow and wide shapes.
            const double x = at(rng), y = at(rng), w = size(rng) / (1 + i % 5), h = size(rng);
            for (TGIS_Point q : {TGIS_Point{x, y}, TGIS_Point{x + w, y + h / 7},
                                 TGIS_Point{x + w * 0.8, y + h}, TGIS_Point{x - w / 3, y + h / 2}})
                s->AddPoint(q);
        }
    }
    return l;
}

QImage Background(double _ratio)
{
    // QSize times a double scales both sides, so a ratio of 2 gives a 346 x 222 pixel image; the
    // device pixel ratio lets the painter keep working in the 173 x 111 logical size.
    QImage img(Canvas * _ratio, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(_ratio);
    // Whatever lay under the outlines stays where they do not pass.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qPremultiply(qRgba(x % 251, y % 241, (x * y) % 239, 128 + x % 128)));
    return img;
}

// Only pointers are copied, in the layer's item order; the layer keeps the shapes.
std::vector<TGIS_Shape*> ShapesOf(TGIS_LayerVector& _l)
{
    std::vector<TGIS_Shape*> r;
    for (int i = 0; i < _l.Items().Count(); ++i)
        r.push_back(_l.Items()[i]);
    return r;
}

struct Drawn
{
    QImage Image;
    // The number of leading shapes DrawOutlineRun took; it stays 0 for the twin.
    size_t Run = 0;
};

// Draws the shapes as the layer does: the run through the mask, the rest one
// by one (or all one by one for the twin); _setup prepares the painter.
Drawn Draw(const std::vector<TGIS_Shape*>& _shapes, const TGIS_ParamsSectionVector& _section,
           double _ratio, bool _twin, const std::function<void(QPainter&)>& _setup = {})
{
    // Each call starts from the same fresh background, so the two drawings can be compared pixel
    // for pixel.
    Drawn d{Background(_ratio)};
    QPainter p(&d.Image);
    // _setup runs before the renderer is made, so the opacity, hints, clip or blend it sets are
    // already on the painter for both the run and the shapes drawn one by one.
    if (_setup)
        _setup(p);
    TGIS_Renderer r(p, nullptr, View, Canvas, 96);
    const TGIS_SectionStyle style(_section, r.SelectionColor(), r.PPI(), r.Zoom());
    // The loop starts at the count the run returns, so each shape is drawn exactly once: by the
    // run, or by DrawShape after it.
    d.Run = _twin ? 0 : gis::detail::DrawOutlineRun(r, _shapes, style, 1);
    for (size_t i = d.Run; i < _shapes.size(); ++i)
        r.DrawShape(*_shapes[i], style, nullptr);
    return d;
}

int Differing(const QImage& _a, const QImage& _b)
{
    // pixel() returns one packed ARGB value, so a change in any channel, alpha included, counts as
    // a difference; _b must be at least as large as _a.
    int n = 0;
    for (int y = 0; y < _a.height(); ++y)
        for (int x = 0; x < _a.width(); ++x)
            n += _a.pixel(x, y) != _b.pixel(x, y);
    return n;
}

} // namespace

TEST(GisOutlineRun, GivesThePixelsOfDrawingTheShapesOneByOne)
{
    gistest::App();
    // 3000 shapes; the 12 combinations below (2 ratios x 3 widths x 2 colours) reuse the same
    // layer and shape list.
    auto layer = Scattered(3000);
    const std::vector<TGIS_Shape*> shapes = ShapesOf(*layer);
    for (double ratio : {1.0, 2.0})
        for (int width : {1, -1, -3}) // a hairline, one pixel, three pixels
            for (TGIS_Color colour : {TGIS_Color::Red, TGIS_Color::FromRGB(12, 200, 77)}) {
                SCOPED_TRACE(testing::Message() << "ratio " << ratio << " width " << width
                                                << " colour " << colour.ARGB);
                // The layer's own section is changed in place, and each combination sets all three
                // values again before drawing.
                TGIS_ParamsSectionVector& section =
                    static_cast<TGIS_ParamsSectionVector&>(layer->Params());
                // A clear pattern leaves only the outlines, so the run should take every shape.
                section.Area().SetPattern(TGIS_BrushStyle::Clear);
                section.Area().SetOutlineColor(colour);
                section.Area().SetOutlineWidth(width);
                const Drawn ours = Draw(shapes, section, ratio, false);
                const Drawn twin = Draw(shapes, section, ratio, true);
                EXPECT_EQ(ours.Run, shapes.size());
                EXPECT_EQ(Differing(ours.Image, twin.Image), 0);
                // More than 1000 changed pixels shows that the outlines were drawn, so two
                // untouched backgrounds cannot pass as equal.
                EXPECT_GT(Differing(ours.Image, Background(ratio)), 1000); // it drew
            }
}

TEST(GisOutlineRun, LeavesWhatItCannotDrawAlikeToTheOneByOneRoad)
{
    gistest::App();
    auto layer = Scattered(400);
    std::vector<TGIS_Shape*> shapes = ShapesOf(*layer);
    TGIS_ParamsSectionVector& section = static_cast<TGIS_ParamsSectionVector&>(layer->Params());
    // Resets the pattern, colour and pen style each case may have changed (solid fill,
    // half-transparent colour, dashes), so one case's settings do not carry over to the next.
    auto outlines = [&] {
        section.Area().SetPattern(TGIS_BrushStyle::Clear);
        section.Area().SetOutlineColor(TGIS_Color::Red);
        section.Area().SetOutlineStyle(TGIS_PenStyle::Solid);
    };
    struct Case
    {
        const char* What;
        std::function<void()> Params;
        std::function<void(QPainter&)> Painter;
        size_t Run;
    };
    const Case cases[] = {
        {"a selected shape ends the run", [&] { shapes[250]->SetIsSelected(true); }, {}, 250},
        {"a line ends the run",
         [&] {
             // The line is made through the layer, so it is also in every later ShapesOf list, at
             // its end; those cases expect a run of 0, so the extra shape does not change their
             // counts.
             TGIS_Shape* line = layer->CreateShape(TGIS_ShapeType::Arc);
             line->AddPart();
             line->AddPoint({10, 10});
             line->AddPoint({150, 90});
             // Put at index 100 of this case's list only, so the run stops after the first 100
             // polygons.
             shapes.insert(shapes.begin() + 100, line);
         },
         {},
         100},
        {"a filled area", [&] { section.Area().SetPattern(TGIS_BrushStyle::Solid); }, {}, 0},
        {"a see-through pen",
         [&] { section.Area().SetOutlineColor(TGIS_Color::FromARGB(128, 255, 0, 0)); },
         {},
         0},
        {"a dashed pen", [&] { section.Area().SetOutlineStyle(TGIS_PenStyle::Dash); }, {}, 0},
        {"a see-through layer", {}, [](QPainter& p) { p.setOpacity(0.5); }, 0},
        {"smoothing", {}, [](QPainter& p) { p.setRenderHint(QPainter::Antialiasing); }, 0},
        {"a clip", {}, [](QPainter& p) { p.setClipRect(QRect(10, 10, 50, 50)); }, 0},
        {"another blend",
         {},
         [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Xor); },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // The order matters: the parameters are reset and the list is rebuilt before the case's
        // change, or a case that changes the list (the line) or a shape (the selection) would be
        // undone.
        outlines();
        shapes = ShapesOf(*layer);
        for (TGIS_Shape* s : shapes)
            s->SetIsSelected(false);
        if (c.Params)
            c.Params();
        const Drawn ours = Draw(shapes, section, 1.0, false, c.Painter);
        const Drawn twin = Draw(shapes, section, 1.0, true, c.Painter);
        // Whatever the run stops on, the image must still match the one-by-one drawing, because
        // the shapes after the run are drawn by DrawShape.
        EXPECT_EQ(ours.Run, c.Run);
        EXPECT_EQ(Differing(ours.Image, twin.Image), 0);
    }

    // Not an image: nothing to merge a mask into.
    outlines();
    shapes = ShapesOf(*layer);
    for (TGIS_Shape* s : shapes)
        s->SetIsSelected(false);
    // A QPicture records painter commands and has no pixels, so the run must draw nothing and
    // return 0, leaving every shape to DrawShape.
    QPicture picture;
    QPainter p(&picture);
    TGIS_Renderer r(p, nullptr, View, Canvas, 96);
    const TGIS_SectionStyle style(section, r.SelectionColor(), r.PPI(), r.Zoom());
    EXPECT_EQ(gis::detail::DrawOutlineRun(r, shapes, style, 1), 0u);
    // Too short a run.
    QImage img = Background(1.0);
    QPainter ip(&img);
    TGIS_Renderer ir(ip, nullptr, View, Canvas, 96);
    // Called without the last argument, unlike the calls that pass 1, and it must return 0 and
    // leave the image untouched.
    EXPECT_EQ(gis::detail::DrawOutlineRun(ir, shapes, style), 0u);
    // Painting ends before the pixels are read, so the image is no longer in use by the painter
    // when it is compared.
    ip.end();
    EXPECT_EQ(Differing(img, Background(1.0)), 0);
}
