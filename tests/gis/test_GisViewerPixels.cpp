// The map as the viewer paints it (the bottom layer straight into a frame
// kept from paint to paint, the layer caches in reused memory) against its
// plain twin: every layer drawn alone, a cached one into a transparent image
// of its own blended over what lies below, over the background. The control
// is checked through what it put on the screen after its own paint events.

#include "GisTestApp.h"
#include "core/Exceptions.h"
#include "gis/GisLayerPixel.h"
#include "gis/GisLayerVector.h"
#include "gis/GisRenderer.h"
#include "gis/GisViewerWnd.h"

#include <QScreen>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace {

// _catching: a layer not cached that fails keeps what it drew, as the
// viewer's own drawing does.
QImage PlainTwin(TGIS_Viewer& _viewer, QSize _size, double _ratio, double _ppi,
                 bool _catching = false)
{
    QImage frame(_size * _ratio, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(_ratio);
    frame.fill(GisToQColor(_viewer.Color()));
    const TGIS_Extent extent = _viewer.VisibleExtent();
    QPainter p(&frame);
    for (TGIS_Layer* layer : _viewer.Items()) {
        if (!layer->IsVisible(extent))
            continue;
        if (!layer->CachedPaint()) {
            TGIS_Renderer r(p, &_viewer, extent, _size, _ppi);
            layer->SetRenderer(&r);
            p.save();
            try {
                layer->DrawEx(extent);
            } catch (const core::Exception&) {
                if (!_catching)
                    throw;
            }
            p.restore();
            layer->SetRenderer(nullptr);
            continue;
        }
        QImage alone(_size * _ratio, QImage::Format_ARGB32_Premultiplied);
        alone.setDevicePixelRatio(_ratio);
        alone.fill(Qt::transparent);
        QPainter lp(&alone);
        TGIS_Renderer r(lp, &_viewer, extent, _size, _ppi);
        layer->SetRenderer(&r);
        layer->DrawEx(extent);
        layer->SetRenderer(nullptr);
        lp.end();
        p.drawImage(QPointF(0, 0), alone);
    }
    return frame;
}

// Pixels that differ, as "x,y: ours twin" for the first few.
QString Differences(const QImage& _ours, const QImage& _twin)
{
    if (_ours.size() != _twin.size())
        return QStringLiteral("size %1x%2 against %3x%4")
            .arg(_ours.width())
            .arg(_ours.height())
            .arg(_twin.width())
            .arg(_twin.height());
    const QImage a = _ours.convertToFormat(QImage::Format_ARGB32);
    const QImage b = _twin.convertToFormat(QImage::Format_ARGB32);
    QString out;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y) && ++n <= 5)
                out += QStringLiteral("%1,%2: %3 %4; ")
                           .arg(x)
                           .arg(y)
                           .arg(a.pixel(x, y), 8, 16)
                           .arg(b.pixel(x, y), 8, 16);
    return n == 0 ? QString() : QString::number(n) + QStringLiteral(" pixels differ: ") + out;
}

TGIS_Shape* Box(TGIS_LayerVector& _l, double _x, double _y, double _w, double _h)
{
    TGIS_Shape* s = _l.CreateShape(TGIS_ShapeType::Polygon);
    s->AddPart();
    for (TGIS_Point p : {TGIS_Point{_x, _y}, TGIS_Point{_x + _w, _y}, TGIS_Point{_x + _w, _y + _h},
                         TGIS_Point{_x + _w / 2, _y + _h * 1.05}, TGIS_Point{_x, _y + _h}})
        s->AddPoint(p);
    return s;
}

// A street view of every kind of layer the map shows: a photo under it,
// blocks filled half see-through, parcels in outlines with their ids, a
// street line, and on top the work layers of the pick (not cached).
struct Layers
{
    TGIS_LayerPixel* Photo = nullptr;
    TGIS_LayerVector* Blocks = nullptr;
    TGIS_LayerVector* Parcels = nullptr;
    TGIS_LayerVector* Streets = nullptr;
    TGIS_LayerVector* Pick = nullptr;
};

std::unique_ptr<TGIS_LayerPixel> Photo()
{
    QImage img(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(40 + x * 3, 90 + y * 2, (x * y) % 255));
    auto l = std::make_unique<TGIS_LayerPixel>();
    l->SetName(QStringLiteral("foto"));
    l->SetImage(img, GisExtent(-40, -30, 240, 180));
    l->SetTransparency(70);
    return l;
}

std::unique_ptr<TGIS_LayerVector> Blocks()
{
    auto l = std::make_unique<TGIS_LayerVector>();
    l->SetName(QStringLiteral("quadras"));
    l->SetTransparency(60);
    l->Params().Area().SetColor(TGIS_Color::FromARGB(200, 30, 140, 60));
    l->Params().Area().SetOutlineColor(TGIS_Color::Blue);
    // Overlapping blocks: see-through over see-through.
    Box(*l, 5, 5, 90, 60);
    Box(*l, 60, 40, 100, 70);
    Box(*l, 120, 10, 60, 150);
    return l;
}

std::unique_ptr<TGIS_LayerVector> Parcels()
{
    auto l = std::make_unique<TGIS_LayerVector>();
    l->SetName(QStringLiteral("lotes"));
    l->Params().Area().SetPattern(TGIS_BrushStyle::Clear);
    l->Params().Area().SetOutlineColor(TGIS_Color::Red);
    l->AddField(QStringLiteral("id"), TGIS_FieldType::Number, 10, 0);
    int id = 0;
    for (int c = 0; c < 12; ++c)
        for (int r = 0; r < 8; ++r)
            Box(*l, 3.3 + c * 14.7, 2.1 + r * 19.3, 12.5, 17.25)
                ->SetField(QStringLiteral("id"), core::Variant(++id));
    l->Params().Labels().SetField(QStringLiteral("id"));
    return l;
}

std::unique_ptr<TGIS_LayerVector> Streets()
{
    auto l = std::make_unique<TGIS_LayerVector>();
    l->SetName(QStringLiteral("ruas"));
    l->Params().Line().SetColor(TGIS_Color::FromRGB(90, 90, 90));
    l->Params().Line().SetWidth(-3);
    TGIS_Shape* s = l->CreateShape(TGIS_ShapeType::Arc);
    s->AddPart();
    for (TGIS_Point p : {TGIS_Point{-10, 80.5}, TGIS_Point{95.25, 81}, TGIS_Point{210, 20.75}})
        s->AddPoint(p);
    return l;
}

std::unique_ptr<TGIS_LayerVector> Pick()
{
    auto l = std::make_unique<TGIS_LayerVector>();
    l->SetName(QStringLiteral("foto_fachada"));
    l->SetCachedPaint(false);
    l->Params().Area().SetPattern(TGIS_BrushStyle::Clear);
    l->Params().Area().SetOutlineColor(TGIS_Color::Red);
    l->Params().Marker().SetColor(TGIS_Color::Red);
    return l;
}

Layers AddAll(TGIS_Viewer& _v)
{
    Layers l;
    l.Photo = static_cast<TGIS_LayerPixel*>(_v.Add(Photo()));
    l.Blocks = static_cast<TGIS_LayerVector*>(_v.Add(Blocks()));
    l.Parcels = static_cast<TGIS_LayerVector*>(_v.Add(Parcels()));
    l.Streets = static_cast<TGIS_LayerVector*>(_v.Add(Streets()));
    l.Pick = static_cast<TGIS_LayerVector*>(_v.Add(Pick()));
    return l;
}

// A map control shown on the screen, over the street view.
struct ShownMap : ::testing::Test
{
    QApplication& App = gistest::App(); // before any widget
    TGIS_ViewerWnd Map;
    Layers L;

    void SetUp() override
    {
        Map.resize(240, 160);
        Map.SetHighResolution(false);
        L = AddAll(Map);
        Map.SetVisibleExtent(GisExtent(0, 0, 180, 120));
        Map.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Map));
        Settle();
    }
    // Runs the event loop until the control shows its finished image.
    void Settle()
    {
        for (int i = 0; i < 200; ++i) {
            QApplication::processEvents();
            if (i > 3 && Map.ShownImage().cacheKey() == Map.MapImage().cacheKey())
                return;
            QTest::qWait(2);
        }
    }
    // What the last paint events put on the screen.
    QImage Screen() const { return Map.screen()->grabWindow(Map.winId()).toImage(); }
    QImage Twin() { return PlainTwin(Map, Map.size(), 1.0, Map.ControlPPI()); }
    void ExpectTwin(const char* _what)
    {
        SCOPED_TRACE(_what);
        Settle();
        const QString diff = Differences(Screen(), Twin());
        EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
    }
};

} // namespace

TEST_F(ShownMap, ShowsThePixelsOfItsPlainTwinAfterEachStepOfTheOperator)
{
    ExpectTwin("several layers");
    struct Step
    {
        const char* What;
        std::function<void(ShownMap&)> Do;
    };
    const Step steps[] = {
        {"a pan by the mouse",
         [](ShownMap& m) {
             m.Map.SetMode(TGIS_ViewerMode::Drag);
             QTest::mousePress(&m.Map, Qt::LeftButton, {}, QPoint(100, 80));
             QTest::mouseMove(&m.Map, QPoint(120, 70));
             QTest::mouseMove(&m.Map, QPoint(137, 61));
             QTest::mouseRelease(&m.Map, Qt::LeftButton, {}, QPoint(137, 61));
             m.Map.SetMode(TGIS_ViewerMode::Select);
         }},
        {"a second pan, back", [](ShownMap& m) { m.Map.MoveViewportBy(-53, 27); }},
        {"a pick in the work layer (the layers below unchanged)",
         [](ShownMap& m) {
             TGIS_Shape* s = Box(*m.L.Pick, 17.8, 21.4, 12.5, 17.25);
             s->SetIsSelected(true);
             m.Map.InvalidateWholeMap();
         }},
        {"the pick redrawn alone",
         [](ShownMap& m) {
             m.L.Pick->ClearShapes();
             Box(*m.L.Pick, 47.2, 40.7, 12.5, 17.25);
             m.Map.Invalidate();
         }},
        {"a parcel selected in a cached layer",
         [](ShownMap& m) { m.L.Parcels->Items()[17]->SetIsSelected(true); }},
        {"a zoom by the wheel",
         [](ShownMap& m) {
             QWheelEvent in(QPointF(70, 50), m.Map.mapToGlobal(QPointF(70, 50)), QPoint(),
                            QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(&m.Map, &in);
         }},
        {"the photo hidden: the blocks at the bottom",
         [](ShownMap& m) { m.L.Photo->SetActive(false); }},
        {"a pan with the blocks at the bottom", [](ShownMap& m) { m.Map.MoveViewportBy(31, -12); }},
        {"the photo shown again", [](ShownMap& m) { m.L.Photo->SetActive(true); }},
        {"the parcels hidden", [](ShownMap& m) { m.L.Parcels->SetActive(false); }},
        {"a zoom out", [](ShownMap& m) { m.Map.ZoomBy(0.4, 120, 80); }},
        {"another background",
         [](ShownMap& m) { m.Map.SetColor(TGIS_Color::FromRGB(250, 245, 230)); }},
    };
    for (const Step& s : steps) {
        s.Do(*this);
        ExpectTwin(s.What);
    }
}

TEST(GisViewerPixels, EachLayerAloneAndOnlyTheLayersBelowAPickHeadlessAtTwoPixelRatios)
{
    gistest::App();
    // Each kind of layer as the only layer of a map, cached and not, and the
    // pick layer over parcels; at a pixel ratio of 1 and of 2 (the frame and the
    // caches keep theirs).
    using Make = std::function<std::unique_ptr<TGIS_Layer>()>;
    const std::pair<const char*, Make> singles[] = {
        {"photo", [] { return std::unique_ptr<TGIS_Layer>(Photo()); }},
        {"blocks", [] { return std::unique_ptr<TGIS_Layer>(Blocks()); }},
        {"parcels", [] { return std::unique_ptr<TGIS_Layer>(Parcels()); }},
        {"streets", [] { return std::unique_ptr<TGIS_Layer>(Streets()); }},
    };
    for (double ratio : {1.0, 2.0})
        for (bool cached : {true, false})
            for (const auto& [name, make] : singles) {
                SCOPED_TRACE(std::string(name) + (cached ? " cached" : " not cached") + " ratio " +
                             std::to_string(ratio));
                TGIS_Viewer v;
                v.SetCanvasSize(QSize(230, 150));
                TGIS_Layer* l = v.Add(make());
                l->SetCachedPaint(cached);
                v.SetVisibleExtent(GisExtent(0, 0, 180, 120));
                for (int pan = 0; pan < 3; ++pan) {
                    const QImage ours = v.PaintToImage(ratio);
                    EXPECT_TRUE(
                        Differences(ours, PlainTwin(v, v.CanvasSize(), ratio, v.ControlPPI()))
                            .isEmpty())
                        << "pan " << pan;
                    v.MoveViewportBy(17, -9);
                }
            }
    for (double ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        TGIS_Viewer v;
        v.SetCanvasSize(QSize(230, 150));
        Layers l = AddAll(v);
        v.SetVisibleExtent(GisExtent(0, 0, 180, 120));
        std::vector<QImage> kept, copies; // frames still held by their callers, and their pixels
        for (int step = 0; step < 6; ++step) {
            SCOPED_TRACE(step);
            if (step % 2 == 1)
                Box(*l.Pick, 10.0 + step * 11.3, 12.0 + step * 7.1, 12.5, 17.25)
                    ->SetIsSelected(true);
            else
                v.MoveViewportBy(step * 5.0, -step * 3.0);
            kept.push_back(v.PaintToImage(ratio));
            copies.push_back(kept.back().copy());
            const QString diff =
                Differences(kept.back(), PlainTwin(v, v.CanvasSize(), ratio, v.ControlPPI()));
            EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
        }
        // A frame handed out keeps its pixels while later paints go on.
        for (size_t i = 0; i < kept.size(); ++i)
            EXPECT_TRUE(Differences(kept[i], copies[i]).isEmpty()) << i;
    }
}

TEST(GisViewerPixels, PansDrawIntoTheMemoryOfEarlierFrames)
{
    gistest::App();
    // A control shows one frame while it paints the next: after the first two,
    // pans of a cached bottom layer with a layer over it take no new memory.
    TGIS_Viewer v;
    v.SetCanvasSize(QSize(230, 150));
    AddAll(v);
    v.SetVisibleExtent(GisExtent(0, 0, 180, 120));
    QImage shown = v.PaintToImage();
    std::set<const uchar*> memory{shown.constBits()};
    for (int pan = 0; pan < 8; ++pan) {
        v.MoveViewportBy(pan % 2 ? 13 : -7, 5);
        QImage next = v.PaintToImage();
        memory.insert(next.constBits());
        shown = next;
    }
    EXPECT_EQ(memory.size(), 2u);
}

TEST(GisViewerPixels, ABottomLayerThatFailsShowsNothingOfWhatItDrew)
{
    gistest::App();
    // Draws its outlines, then fails as a service that refuses after its answer.
    struct Refusing : TGIS_LayerVector
    {
        bool DrawEx(const TGIS_Extent& _extent) override
        {
            TGIS_LayerVector::DrawEx(_extent);
            throw EGIS_Exception(QStringLiteral("Layer \"%s\" refused"), Name(), 0);
        }
    };
    for (bool cached : {true, false}) {
        SCOPED_TRACE(cached);
        TGIS_Viewer v;
        v.SetCanvasSize(QSize(230, 150));
        auto refusing = std::make_unique<Refusing>();
        refusing->SetName(QStringLiteral("recusa"));
        refusing->SetCachedPaint(cached);
        Box(*refusing, 20, 20, 100, 60);
        refusing->Params().Area().SetColor(TGIS_Color::Blue);
        TGIS_Layer* failing = v.Add(std::move(refusing));
        v.Add(Parcels());
        v.Add(Streets());
        v.SetVisibleExtent(GisExtent(0, 0, 180, 120));
        const QImage ours = v.PaintToImage();
        ASSERT_EQ(v.PaintErrors().size(), 1);
        // The old road: a cached layer's drawing was never blended; one not
        // cached left what it drew.
        if (cached)
            failing->SetActive(false);
        const QImage twin = PlainTwin(v, v.CanvasSize(), 1.0, v.ControlPPI(), true);
        const QString diff = Differences(ours, twin);
        EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
    }
}
