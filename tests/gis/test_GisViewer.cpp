/*
 * Exercises the map viewer and its window. The pure math comes first: turning screen pixels into
 * map points and back, zooming around a pixel, and fitting an extent to the canvas. Then Locate:
 * precision, layer order, active flags, a layer in another coordinate system, and no result while
 * painting. Then how the viewer owns, orders and rejects layers, how the first layer sets the
 * system and view, and when cached layer pictures and the window's map image are drawn again. Last
 * come the window's handling of mouse, wheel, pinch and pan input, labels, and the legend's group
 * listing. Helper layers record their own destruction, fail on opening, or probe the viewer from
 * inside drawing.
 */
#include "GisTestApp.h"
#include "core/Exceptions.h"
#include "gis/GisLayerPixel.h"
#include "gis/GisLayerVector.h"
#include "gis/GisRenderer.h"
#include "gis/GisViewer.h"
#include "gis/GisViewerWnd.h"

#include <QGestureEvent>
#include <QPanGesture>
#include <QPinchGesture>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TGIS_Shape* AddPoint(TGIS_LayerVector& l, double x, double y)
{
    // Returns the shape so a test can select it or set its fields; the layer keeps owning it.
    TGIS_Shape* s = l.CreateShape(TGIS_ShapeType::Point);
    s->AddPart();
    s->AddPoint({x, y});
    return s;
}

std::unique_ptr<TGIS_LayerVector> PointLayer(const QString& name, TGIS_Point p)
{
    auto l = std::make_unique<TGIS_LayerVector>();
    l->SetName(name);
    AddPoint(*l, p.X, p.Y);
    return l;
}

// A viewer of 200 x 100 pixels at zoom 1 around (0, 0).
void ViewOf200x100(TGIS_Viewer& v)
{
    // 200 map units across 200 pixels, and 100 across 100, give exactly 1 pixel per unit, so map
    // (0, 0) falls on pixel (100, 50).
    v.SetCanvasSize(QSize(200, 100));
    v.SetVisibleExtent(GisExtent(-100, -50, 100, 50));
}

// Records whether it was freed.
class TrackedLayer : public TGIS_LayerVector
{
public:
    // The flag must outlive the layer, because the destructor writes through the pointer whenever
    // the viewer frees the layer.
    explicit TrackedLayer(bool* freed) : FFreed(freed) {}
    ~TrackedLayer() override { *FFreed = true; }

private:
    bool* FFreed;
};

class FailingLayer : public TGIS_LayerVector
{
protected:
    void OpenInternal() override
    {
        // Opening always throws, so Add must fail and not keep the layer.
        throw EGIS_Exception(QStringLiteral("0084 Layer \"%s\" has wrong format or was corrupted"),
                             Name(), 0);
    }
};

// Asks the viewer to locate while it paints.
class ProbeLayer : public TGIS_LayerVector
{
public:
    bool DrawEx(const TGIS_Extent& e) override
    {
        // Runs inside drawing, so it records what the viewer reports while painting is under way.
        Seen = Viewer()->InPaint();
        Found = Viewer()->Locate({0, 0}, 1000);
        return TGIS_LayerVector::DrawEx(e);
    }
    bool Seen = false;
    // Starts as a non-null value that is never dereferenced, so a null after painting shows that
    // Locate ran and returned nothing.
    TGIS_Shape* Found = reinterpret_cast<TGIS_Shape*>(1);
};

} // namespace

TEST(GisViewerMath, ScreenAndMapRoundTripAtSeveralZooms)
{
    TGIS_Viewer v;
    v.SetCanvasSize(QSize(640, 480));
    // Zooms from 0.001 to 4096 pixels per unit around a point with large coordinates, so rounding
    // at both ends of the scale is checked.
    for (double zoom : {0.001, 0.37, 1.0, 12.5, 4096.0}) {
        SCOPED_TRACE(zoom);
        v.SetCenter({333000.25, 7394000.75});
        v.SetZoom(zoom);
        for (QPoint px : {QPoint(0, 0), QPoint(639, 479), QPoint(320, 240), QPoint(17, 401)})
            EXPECT_EQ(v.MapToScreen(v.ScreenToMap(px)), px);
        for (TGIS_Point p : {TGIS_Point{333000.25, 7394000.75}, TGIS_Point{333010, 7393990}}) {
            const TGIS_Point back = v.ScreenToMapF(v.MapToScreenF(p).x(), v.MapToScreenF(p).y());
            // A pixel spans 1 / zoom units, so the tolerance grows as zoom shrinks: 1e-3 units at
            // zoom 0.001.
            EXPECT_NEAR(back.X, p.X, 1e-6 / zoom + 1e-9);
            EXPECT_NEAR(back.Y, p.Y, 1e-6 / zoom + 1e-9);
        }
        // The canvas's top-left pixel is the visible extent's top-left corner.
        const TGIS_Extent e = v.VisibleExtent();
        EXPECT_NEAR(v.ScreenToMap(QPoint(0, 0)).X, e.XMin, 1e-6);
        EXPECT_NEAR(v.ScreenToMap(QPoint(0, 0)).Y, e.YMax, 1e-6);
        // Zoom is pixels per map unit, so the visible width times zoom gives back the 640 pixel
        // canvas.
        EXPECT_NEAR(e.Width() * zoom, 640, 1e-6);
    }
}

TEST(GisViewerMath, ZoomByKeepsTheAnchorPixel)
{
    TGIS_Viewer v;
    ViewOf200x100(v);
    const QPoint anchor(37, 81);
    const TGIS_Point before = v.ScreenToMap(anchor);
    const double zoom = v.Zoom();
    // Zooms by 5/3 with pixel (37, 81) as the fixed point, so the map point under it must not
    // move.
    v.ZoomBy(5.0 / 3.0, anchor.x(), anchor.y());
    EXPECT_NEAR(v.Zoom(), zoom * 5 / 3, 1e-12);
    const TGIS_Point after = v.ScreenToMap(anchor);
    EXPECT_NEAR(after.X, before.X, 1e-9);
    EXPECT_NEAR(after.Y, before.Y, 1e-9);
    // 5/3 * 0.6 = 1, so the two steps cancel.
    v.ZoomBy(0.6, anchor.x(), anchor.y());
    // One notch in and one out return to the same scale.
    EXPECT_NEAR(v.Zoom(), zoom, 1e-12 * zoom);
    EXPECT_NEAR(v.ScreenToMap(anchor).X, before.X, 1e-9);
}

TEST(GisViewerMath, VisibleExtentFitsTheTighterAxis)
{
    TGIS_Viewer v;
    v.SetCanvasSize(QSize(200, 100));
    // Fitting 100 x 100 units needs zoom 1 on y but would allow 2 on x; the tighter axis wins, and
    // x widens to 200 units centred on 50, which gives -50..150.
    v.SetVisibleExtent(GisExtent(0, 0, 100, 100));
    EXPECT_DOUBLE_EQ(v.Zoom(), 1.0);
    EXPECT_EQ(v.VisibleExtent(), GisExtent(-50, 0, 150, 100));
}

TEST(GisViewerLocate, WithinFivePixels)
{
    TGIS_Viewer v;
    ViewOf200x100(v);
    auto* photos =
        static_cast<TGIS_LayerVector*>(v.Add(PointLayer(QStringLiteral("foto_360"), {0, 0})));
    v.SetZoom(2.0); // 2 pixels per map unit: 5 pixels are 2.5 units
    // At zoom 2, 5 pixels are 2.5 units.
    const double prec = 5 / v.Zoom();
    struct Case
    {
        double Pixels;
        bool Found;
    };
    // 4 pixels are 2 units and found, 6 are 3 units and missed, and exactly 5 pixels, 2.5 units,
    // is still found, so the limit is inclusive.
    for (Case c : {Case{4, true}, Case{6, false}, Case{0, true}, Case{5, true}}) {
        SCOPED_TRACE(c.Pixels);
        // The click is c.Pixels to the right of pixel (100, 50).
        const TGIS_Point click = v.ScreenToMapF(100 + c.Pixels, 50);
        TGIS_Shape* s = v.Locate(click, prec);
        EXPECT_EQ(s != nullptr, c.Found);
        if (s) {
            EXPECT_EQ(s->Layer(), photos);
        }
    }
}

TEST(GisViewerLocate, UpperLayerOnTiesNearerShapeOtherwise)
{
    TGIS_Viewer v;
    ViewOf200x100(v);
    auto* bottom =
        static_cast<TGIS_LayerVector*>(v.Add(PointLayer(QStringLiteral("lotes"), {3, 0})));
    auto* top =
        static_cast<TGIS_LayerVector*>(v.Add(PointLayer(QStringLiteral("foto_fachada"), {-3, 0})));
    // Both points are 3 units from the click; on this tie the layer added later, which is drawn on
    // top, wins.
    TGIS_Shape* s = v.Locate({0, 0}, 5);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Layer(), top);
    // A nearer shape of the lower layer wins.
    AddPoint(*bottom, 0, 1);
    s = v.Locate({0, 0}, 5);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Layer(), bottom);
    // Inactive layers are not searched.
    bottom->SetActive(false);
    EXPECT_EQ(v.Locate({0, 0}, 5)->Layer(), top);
    top->SetActive(false);
    // With both layers inactive nothing is searched, and Locate returns null.
    EXPECT_EQ(v.Locate({0, 0}, 5), nullptr);
}

TEST(GisViewerLocate, AcrossCoordinateSystems)
{
    TGIS_Viewer v;
    v.SetCanvasSize(QSize(400, 400));
    v.SetCS(TGIS_CSFactory::ByEPSG(31983));
    auto layer = std::make_unique<TGIS_LayerVector>();
    layer->SetName(QStringLiteral("geo"));
    // The layer is in EPSG 4326 degrees, while the viewer is in EPSG 31983 metres.
    layer->SetCSByEPSG(4326);
    AddPoint(*layer, -46.633, -23.55);
    v.Add(std::move(layer));
    v.SetVisibleExtent(GisExtent(333000, 7394300, 333600, 7394900));
    // The point lies at 333317.9113, 7394644.0367 in the viewer's system.
    EXPECT_TRUE(v.Locate({333318, 7394646}, 5));
    // The first click is about 1.96 units from the point and found; the second is about 11.96
    // units away and beyond the precision of 5.
    EXPECT_FALSE(v.Locate({333318, 7394656}, 5));
}

TEST(GisViewerLocate, NothingWhilePainting)
{
    TGIS_Viewer v;
    ViewOf200x100(v);
    auto probe = std::make_unique<ProbeLayer>();
    probe->SetName(QStringLiteral("probe"));
    AddPoint(*probe, 0, 0);
    ProbeLayer* p = static_cast<ProbeLayer*>(v.Add(std::move(probe)));
    QImage img = v.PaintToImage();
    EXPECT_FALSE(img.isNull());
    // Locate called during painting returned null, even though the point lies under the click.
    EXPECT_TRUE(p->Seen);
    EXPECT_EQ(p->Found, nullptr);
    EXPECT_FALSE(v.InPaint());
    // Once painting is over, the same search finds the shape.
    EXPECT_TRUE(v.Locate({0, 0}, 1));
}

TEST(GisViewerLayers, OwnershipOrderAndDuplicateNames)
{
    bool firstFreed = false, dupFreed = false;
    {
        TGIS_Viewer v;
        ViewOf200x100(v);
        auto first = std::make_unique<TrackedLayer>(&firstFreed);
        first->SetName(QStringLiteral("foto_fachada"));
        // Add takes ownership, opens the layer and links it to this viewer.
        TGIS_Layer* added = v.Add(std::move(first));
        EXPECT_TRUE(added->IsOpened());
        EXPECT_EQ(added->Viewer(), &v);
        v.Add(PointLayer(QStringLiteral("foto_360"), {0, 0}));
        ASSERT_EQ(v.Items().Count(), 2);
        // The layer added first is at index 0, the bottom of the drawing order.
        EXPECT_EQ(v.Items()[0], added); // drawing order: first added at the bottom
        EXPECT_EQ(v.Items()[1]->Name(), QStringLiteral("foto_360"));

        auto dup = std::make_unique<TrackedLayer>(&dupFreed);
        dup->SetName(QStringLiteral("FOTO_FACHADA"));
        // Names are compared without case, so FOTO_FACHADA clashes; Add throws and frees the
        // rejected layer at once.
        EXPECT_THROW(v.Add(std::move(dup)), EGIS_Exception);
        EXPECT_TRUE(dupFreed);
        EXPECT_EQ(v.Items().Count(), 2);

        // A layer that cannot be opened does not stay.
        auto bad = std::make_unique<FailingLayer>();
        bad->SetName(QStringLiteral("broken"));
        EXPECT_THROW(v.Add(std::move(bad)), EGIS_Exception);
        EXPECT_EQ(v.Items().Count(), 2);
        EXPECT_FALSE(v.IsEmpty());

        // Close frees every layer, drops the viewer's coordinate system and leaves Items empty, so
        // indexing it throws.
        v.Close();
        EXPECT_TRUE(firstFreed);
        EXPECT_TRUE(v.IsEmpty());
        EXPECT_EQ(v.CS(), nullptr);
        EXPECT_THROW(v.Items()[0], core::EArgumentOutOfRange);
    }
}

TEST(GisViewerLayers, FirstLayerGivesSystemAndView)
{
    TGIS_Viewer v;
    v.SetCanvasSize(QSize(100, 100));
    auto l = std::make_unique<TGIS_LayerVector>();
    l->SetName(QStringLiteral("lots"));
    l->SetCSByEPSG(31983);
    AddPoint(*l, 1000, 2000);
    AddPoint(*l, 1100, 2100);
    v.Add(std::move(l));
    ASSERT_TRUE(v.CS());
    EXPECT_EQ(v.CS()->EPSG(), 31983);
    // The first layer gives the viewer its coordinate system, and the view fits its two points
    // exactly, since the square extent suits the 100 x 100 canvas with no widening.
    EXPECT_EQ(v.VisibleExtent(), GisExtent(1000, 2000, 1100, 2100));
    // An unnamed layer is named after its file.
    auto unnamed = std::make_unique<TGIS_LayerVector>();
    unnamed->SetPath(QStringLiteral("/data/roads.shp"));
    // With no name set, the file name without folder or extension is used.
    EXPECT_EQ(v.Add(std::move(unnamed))->Name(), QStringLiteral("roads"));
}

TEST(GisViewerPaint, ClearPolygonWithRedOutline)
{
    gistest::App();
    TGIS_ViewerWnd wnd;
    wnd.resize(200, 200);
    // Turned off here, so MapImage is 200 x 200 pixels, as asserted below.
    wnd.SetHighResolution(false);
    auto lots = std::make_unique<TGIS_LayerVector>();
    lots->SetName(QStringLiteral("foto_fachada"));
    lots->SetCachedPaint(false);
    lots->Params().Area().SetPattern(TGIS_BrushStyle::Clear);
    lots->Params().Area().SetOutlineColor(TGIS_Color::Red);
    TGIS_Shape* s = lots->CreateShape(TGIS_ShapeType::Polygon);
    s->AddPart();
    for (TGIS_Point p :
         {TGIS_Point{20, 20}, TGIS_Point{80, 20}, TGIS_Point{80, 80}, TGIS_Point{20, 80}})
        s->AddPoint(p);
    TGIS_LayerVector* layer = static_cast<TGIS_LayerVector*>(wnd.Add(std::move(lots)));
    // 100 units over 200 pixels gives zoom 2, so map (20, 50) falls on the left edge's pixel.
    wnd.SetVisibleExtent(GisExtent(0, 0, 100, 100)); // 2 pixels per unit
    QImage img = wnd.MapImage();
    ASSERT_EQ(img.size(), QSize(200, 200));
    EXPECT_EQ(img.pixelColor(100, 100), QColor(Qt::white)); // inside: not filled
    EXPECT_EQ(img.pixelColor(5, 5), QColor(Qt::white));     // outside
    const QPoint edge = wnd.MapToScreen({20, 50});          // left edge
    EXPECT_EQ(img.pixelColor(edge), QColor(Qt::red));
    // Selected shapes are drawn in orange-red, filled also in a layer of outlines.
    s->SetIsSelected(true);
    img = wnd.MapImage();
    // A selected shape is drawn in 0xFF4500 and also filled, even though the layer's pattern is
    // clear.
    EXPECT_EQ(img.pixelColor(edge), QColor(0xFF, 0x45, 0x00));
    EXPECT_EQ(img.pixelColor(100, 100), QColor(0xFF, 0x45, 0x00));
    // After DeselectAll the image is drawn again with the plain red outline.
    layer->DeselectAll();
    EXPECT_EQ(wnd.MapImage().pixelColor(edge), QColor(Qt::red));
}

TEST(GisViewerPaint, CachedLayersAreReusedUntilTheyChange)
{
    gistest::App();
    struct CountingLayer : TGIS_LayerVector
    {
        bool DrawEx(const TGIS_Extent& e) override
        {
            ++Draws;
            return TGIS_LayerVector::DrawEx(e);
        }
        int Draws = 0;
    };
    TGIS_Viewer v;
    ViewOf200x100(v);
    auto base = std::make_unique<CountingLayer>();
    base->SetName(QStringLiteral("base"));
    AddPoint(*base, 0, 0);
    auto* b = static_cast<CountingLayer*>(v.Add(std::move(base)));
    auto work = std::make_unique<CountingLayer>();
    work->SetName(QStringLiteral("work"));
    work->SetCachedPaint(false);
    auto* w = static_cast<CountingLayer*>(v.Add(std::move(work)));
    // Two paints with no change in between: the cached base is drawn once, the uncached work layer
    // every time.
    v.PaintToImage();
    v.PaintToImage();
    EXPECT_EQ(b->Draws, 1);
    EXPECT_EQ(w->Draws, 2);
    // Only a change to the cached layer itself, a zoom or a full invalidation makes it draw again,
    // as the counts below show.
    AddPoint(*w, 1, 1); // a change of the work layer leaves the base cached
    v.PaintToImage();
    EXPECT_EQ(b->Draws, 1);
    AddPoint(*b, 2, 2);
    v.PaintToImage();
    EXPECT_EQ(b->Draws, 2);
    v.ZoomBy(2, 10, 10);
    v.PaintToImage();
    EXPECT_EQ(b->Draws, 3);
    v.InvalidateWholeMap();
    v.PaintToImage();
    EXPECT_EQ(b->Draws, 4);
}

TEST(GisViewerWnd, DragWheelAndMouseSignals)
{
    gistest::App();
    TGIS_ViewerWnd wnd;
    wnd.resize(200, 100);
    wnd.Add(PointLayer(QStringLiteral("foto_360"), {0, 0}));
    wnd.SetVisibleExtent(GisExtent(-100, -50, 100, 50));
    wnd.show();
    QApplication::processEvents();
    QSignalSpy downs(&wnd, &TGIS_ViewerWnd::MouseDown);
    QSignalSpy ups(&wnd, &TGIS_ViewerWnd::MouseUp);

    // The application switches to dragging with the middle button, as the main
    // window does, and back on release.
    QObject::connect(&wnd, &TGIS_ViewerWnd::MouseDown,
                     [&](Qt::MouseButton b, Qt::KeyboardModifiers, double, double) {
                         if (b == Qt::MiddleButton) {
                             wnd.SetMode(TGIS_ViewerMode::Drag);
                             wnd.SetModeMouseButton(Qt::MiddleButton);
                         }
                     });
    QObject::connect(&wnd, &TGIS_ViewerWnd::MouseUp,
                     [&](Qt::MouseButton b, Qt::KeyboardModifiers, double, double) {
                         if (b == Qt::MiddleButton) {
                             wnd.SetMode(TGIS_ViewerMode::Select);
                             wnd.SetModeMouseButton(Qt::LeftButton);
                         }
                     });
    const TGIS_Point before = wnd.Center();
    QTest::mousePress(&wnd, Qt::MiddleButton, {}, QPoint(100, 50));
    QTest::mouseMove(&wnd, QPoint(130, 40));
    QTest::mouseRelease(&wnd, Qt::MiddleButton, {}, QPoint(130, 40));
    // The map followed the pointer: 30 pixels right and 10 up at zoom 1.
    EXPECT_NEAR(wnd.Center().X, before.X - 30, 1e-9);
    EXPECT_NEAR(wnd.Center().Y, before.Y - 10, 1e-9);
    EXPECT_EQ(wnd.Mode(), TGIS_ViewerMode::Select);
    EXPECT_EQ(wnd.ModeMouseButton(), Qt::LeftButton);
    ASSERT_EQ(downs.count(), 1);
    EXPECT_EQ(downs.at(0).at(0).value<Qt::MouseButton>(), Qt::MiddleButton);
    // The release handler put the mode and button back, and each signal fired once for the one
    // press and release.
    EXPECT_EQ(ups.count(), 1);

    // A left press in Select mode does not move the map.
    const TGIS_Point still = wnd.Center();
    QTest::mousePress(&wnd, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&wnd, Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(wnd.Center(), still);
    // The third argument of the second press signal is its x, 10, the pixel where the left button
    // went down.
    EXPECT_DOUBLE_EQ(downs.at(1).at(2).toDouble(), 10.0);

    // The wheel zooms around the pointer unless the application handles it.
    const double zoom = wnd.Zoom();
    // One notch (120) up zooms by 5/3 around pixel (50, 25), the same factor ZoomBy uses.
    QWheelEvent up(QPointF(50, 25), wnd.mapToGlobal(QPointF(50, 25)), QPoint(), QPoint(0, 120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&wnd, &up);
    EXPECT_NEAR(wnd.Zoom(), zoom * 5 / 3, 1e-12);
    bool handle = true;
    QObject::connect(&wnd, &TGIS_ViewerWnd::MouseWheel,
                     [&](Qt::KeyboardModifiers, int, QPoint, bool* handled) { *handled = handle; });
    QWheelEvent down(QPointF(50, 25), wnd.mapToGlobal(QPointF(50, 25)), QPoint(), QPoint(0, -120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&wnd, &down);
    EXPECT_NEAR(wnd.Zoom(), zoom * 5 / 3, 1e-12);
}

TEST(GisViewerWnd, ResizeKeepsTheVisibleExtent)
{
    gistest::App();
    TGIS_ViewerWnd wnd;
    wnd.resize(200, 100);
    wnd.Add(PointLayer(QStringLiteral("p"), {0, 0}));
    wnd.SetVisibleExtent(GisExtent(-100, -50, 100, 50));
    wnd.show();
    // Doubling both sides while keeping the extent gives zoom 2 with the same XMin.
    wnd.resize(400, 200);
    QApplication::processEvents();
    EXPECT_NEAR(wnd.Zoom(), 2.0, 1e-12);
    EXPECT_NEAR(wnd.VisibleExtent().XMin, -100, 1e-9);
}

TEST(GisViewerWnd, MapImageIsPaintedAgainOnlyAfterAChange)
{
    gistest::App();
    struct CountingLayer : TGIS_LayerVector
    {
        bool DrawEx(const TGIS_Extent& e) override
        {
            ++Draws;
            return TGIS_LayerVector::DrawEx(e);
        }
        int Draws = 0;
    };
    TGIS_ViewerWnd wnd;
    wnd.resize(100, 100);
    auto layer = std::make_unique<CountingLayer>();
    layer->SetName(QStringLiteral("work"));
    layer->SetCachedPaint(false);
    AddPoint(*layer, 0, 0);
    AddPoint(*layer, 10, 10);
    auto* l = static_cast<CountingLayer*>(wnd.Add(std::move(layer)));
    // The second call reuses the image, so the layer draws only once.
    wnd.MapImage();
    wnd.MapImage();
    EXPECT_EQ(l->Draws, 1);
    wnd.InvalidateWholeMap();
    wnd.MapImage();
    EXPECT_EQ(l->Draws, 2);
    // Selecting a shape, like invalidating or zooming, makes the next call draw again.
    l->Items()[0]->SetIsSelected(true);
    wnd.MapImage();
    EXPECT_EQ(l->Draws, 3);
    wnd.SetZoom(wnd.Zoom() + 1);
    wnd.MapImage();
    EXPECT_EQ(l->Draws, 4);
}

TEST(GisViewerPaint, LabelsFromFieldsAndTemplates)
{
    gistest::App();
    TGIS_Viewer v;
    v.SetCanvasSize(QSize(200, 100));
    auto layer = std::make_unique<TGIS_LayerVector>();
    layer->SetName(QStringLiteral("lots"));
    layer->SetCachedPaint(false);
    layer->AddField(QStringLiteral("id"), TGIS_FieldType::Number, 10, 0);
    // A white marker with no outline leaves no dark pixels, so any ink after this comes from
    // labels.
    layer->Params().Marker().SetColor(TGIS_Color::White);
    layer->Params().Marker().SetOutlineStyle(TGIS_PenStyle::Clear);
    TGIS_Shape* s = AddPoint(*layer, 0, 0);
    s->SetField(QStringLiteral("id"), core::Variant(88888));
    auto* l = static_cast<TGIS_LayerVector*>(v.Add(std::move(layer)));
    v.SetVisibleExtent(GisExtent(-100, -50, 100, 50));
    auto inked = [&] {
        QImage img = v.PaintToImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixelColor(x, y).lightness() < 128;
        return n;
    };
    EXPECT_EQ(inked(), 0); // a white marker and no label
    l->Params().Labels().SetField(QStringLiteral("id"));
    const int field = inked();
    EXPECT_GT(field, 0);
    // Each {id} is replaced by the field value, so the label reads "Lote 88888 / 88888", longer
    // than the plain 88888.
    l->Params().Labels().SetValue(QStringLiteral("Lote {id} / {id}"));
    EXPECT_GT(inked(), field); // the longer text inks more pixels
}

TEST(GisViewerWnd, PinchZoomsAroundItsCentreAndPans)
{
    gistest::App();
    TGIS_ViewerWnd wnd;
    wnd.resize(200, 100);
    wnd.Add(PointLayer(QStringLiteral("p"), {0, 0}));
    wnd.SetVisibleExtent(GisExtent(-100, -50, 100, 50));
    wnd.show();
    QApplication::processEvents();

    const QPoint centre(150, 30);
    const TGIS_Point anchor = wnd.ScreenToMap(centre);
    QPinchGesture pinch;
    pinch.setChangeFlags(QPinchGesture::ScaleFactorChanged);
    pinch.setScaleFactor(2.0);
    pinch.setCenterPoint(wnd.mapToGlobal(QPointF(centre)));
    // A scale factor of 2 around pixel (150, 30) takes zoom from 1 to 2 and keeps the map point
    // under that pixel.
    QGestureEvent zoomEvent({&pinch});
    QApplication::sendEvent(&wnd, &zoomEvent);
    EXPECT_NEAR(wnd.Zoom(), 2.0, 1e-12);
    EXPECT_NEAR(wnd.ScreenToMap(centre).X, anchor.X, 1e-9);
    EXPECT_NEAR(wnd.ScreenToMap(centre).Y, anchor.Y, 1e-9);

    QPanGesture pan;
    pan.setLastOffset(QPointF(0, 0));
    // The offset minus the last offset gives the step: 20 pixels right and 10 up, which at zoom 2
    // are 10 and 5 units.
    pan.setOffset(QPointF(20, -10));
    const TGIS_Point before = wnd.Center();
    QGestureEvent panEvent({&pan});
    QApplication::sendEvent(&wnd, &panEvent);
    // The map follows the fingers: 20 pixels right, 10 up at zoom 2.
    EXPECT_NEAR(wnd.Center().X, before.X - 10, 1e-9);
    EXPECT_NEAR(wnd.Center().Y, before.Y - 5, 1e-9);
}

TEST(GisViewerLegend, GroupsListTheirNestedGroupsThenTheirLayersIndented)
{
    gistest::App();
    TGIS_ViewerWnd wnd;
    TGIS_Layer* lots = wnd.Add(PointLayer(QStringLiteral("lots"), {0, 0}));
    TGIS_Layer* paved = wnd.Add(PointLayer(QStringLiteral("paved"), {1, 0}));
    TGIS_Layer* hidden = wnd.Add(PointLayer(QStringLiteral("hidden"), {2, 0}));
    wnd.Add(PointLayer(QStringLiteral("photos"), {3, 0}));
    // Hidden from the legend, so hidden is missing from the captions even though it is in the
    // roads group.
    hidden->SetHideFromLegend(true);
    TGIS_HierarchyManager& h = wnd.Hierarchy();
    TGIS_HierarchyGroup* city = h.CreateGroup(QStringLiteral("city"));
    city->SetCaption(QStringLiteral("City"));
    city->AddLayer(lots);
    TGIS_HierarchyGroup* roads = city->CreateGroup(QStringLiteral("roads"));
    roads->AddLayer(paved);
    roads->AddLayer(hidden);
    roads->CreateGroup(QStringLiteral("bridges"));
    h.CreateGroup(QStringLiteral("empty"));
    h.AddOtherLayers();
    TGIS_ControlLegend legend;
    legend.SetGIS_Viewer(&wnd);
    legend.SetMode(TGIS_ControlLegend::TGIS_ControlLegendMode::Groups);
    // Each level indents two more spaces; nested groups come before a group's own layers, so lots
    // follows the roads subtree; a caption replaces the name where set ("City"); groups with no
    // layers (bridges, empty) are still listed; and photos, added by AddOtherLayers, comes after
    // the groups.
    EXPECT_EQ(legend.EntryCaptions(), (QStringList{"City", "  roads", "    bridges", "    paved",
                                                   "  lots", "empty", "photos"}));
}
