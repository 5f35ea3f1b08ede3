/*
 * Keeps an ordered list of layers, a coordinate system and a view given by a centre and a zoom in
 * pixels per map unit. Each view change bumps FViewSerial and calls Changed, which repaints unless
 * Lock is held. A paint takes a frame filled with the background colour and walks the layers from
 * bottom to top. The first visible layer usually draws into the frame itself, while cached layers
 * draw alone into a transparent image that is reused while it still fits. Project import goes to
 * readers registered process-wide, each chosen by its test function.
 */
#include "gis/GisViewer.h"

#include "core/Exceptions.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "gis/GisLayerVector.h"
#include "gis/GisRenderer.h"

#include <QElapsedTimer>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

namespace {

// EGIS_Exception fills this in with the layer name when Add meets a name already in the list.
const QString MsgDuplicateLayer = QStringLiteral("Layer \"%s\" already exists");

std::mutex gImportLock;
// The list is a function-local static, so it exists before the first registration call.
std::vector<std::pair<TGIS_ImportProject::Test, TGIS_ImportProject::Reader>>& Importers()
{
    static std::vector<std::pair<TGIS_ImportProject::Test, TGIS_ImportProject::Reader>> r;
    return r;
}

} // namespace

// ---------------------------------------------------------------------------

bool TGIS_ImportProject::IsSupported(const QString& _path) const
{
    std::lock_guard<std::mutex> guard(gImportLock);
    // Tests run in registration order; one that accepts the path is enough.
    for (const auto& [test, reader] : Importers())
        if (test(_path))
            return true;
    return false;
}

bool TGIS_ImportProject::Import(const QString& _path)
{
    // The reader is copied out, so it runs after the lock is released.
    Reader reader;
    {
        std::lock_guard<std::mutex> guard(gImportLock);
        for (const auto& [t, r] : Importers())
            if (t(_path)) {
                reader = r;
                break;
            }
    }
    // When no test accepts the path, the result is false rather than an exception.
    return reader ? reader(FViewer, _path) : false;
}

void TGIS_ImportProject::RegisterReader(Test _test, Reader _reader)
{
    std::lock_guard<std::mutex> guard(gImportLock);
    Importers().emplace_back(std::move(_test), std::move(_reader));
}

// ---------------------------------------------------------------------------

struct TGIS_Viewer::LayerCache
{
    // Caches are matched to layers by this pointer only.
    TGIS_Layer* Layer = nullptr;
    /// The layer's last drawing: the frame it was drawn into when it was the
    /// bottom layer (background included), else the layer alone on transparent.
    QImage Image;
    /// Whether Image is the cache's own memory, not a frame shared with it.
    bool OwnImage = false;
    // True when Image was made as the bottom layer, so it holds the background too and cannot be
    // blended over other layers.
    bool Bottom = false;
    quint64 Serial = 0;
    quint64 ViewSerial = 0;
    double PixelRatio = 0;

    // Any edit of the layer, any view change, a new device pixel ratio or a resized canvas makes
    // the drawing unusable.
    bool Fits(quint64 _view, double _ratio, QSize _pixels) const
    {
        return !Image.isNull() && Serial == Layer->ChangeSerial() && ViewSerial == _view &&
               PixelRatio == _ratio && Image.size() == _pixels;
    }
    // Stamps what the drawing was made for; it is called only after a drawing completes.
    void Keep(quint64 _view, double _ratio, bool _bottom)
    {
        Serial = Layer->ChangeSerial();
        ViewSerial = _view;
        PixelRatio = _ratio;
        Bottom = _bottom;
    }
};

TGIS_Viewer::TGIS_Viewer() : FHierarchy(*this) {}

TGIS_Viewer::~TGIS_Viewer()
{
    // Caches and the hierarchy refer to layers, so they are emptied before FItems frees the
    // layers.
    FCaches.clear();
    FHierarchy.Clear();
    FItems.Clear();
}

TGIS_Layer* TGIS_Viewer::Add(std::unique_ptr<TGIS_Layer> _layer)
{
    GIS_ASSERT(_layer != nullptr);
    if (_layer->Name().isEmpty()) {
        // A nameless layer takes its file name without extension, or "Layer" for server paths,
        // paths containing "{" or an empty result.
        QString base =
            core::IsServerPath(_layer->Path()) || _layer->Path().contains(QLatin1Char('{'))
                ? QString()
                : core::FileNameWithoutExtension(_layer->Path());
        if (base.isEmpty())
            base = QStringLiteral("Layer");
        QString name = base;
        // Numbers from 2 up are appended until the name is unique, e.g. roads, roads2, roads3.
        for (int k = 2; FItems.Find(name); ++k)
            name = base + QString::number(k);
        _layer->SetName(name);
    }
    // A name that was given explicitly and already exists is refused, not renamed.
    if (FItems.Find(_layer->Name()))
        throw EGIS_Exception(MsgDuplicateLayer, _layer->Name(), 0);

    // Taken before the add, so only the first layer can supply the map's coordinate system.
    const bool wasEmpty = FItems.IsEmpty();
    TGIS_Layer* layer = FItems.Add(std::move(_layer));
    layer->SetViewer(this);
    try {
        layer->Open();
    } catch (...) {
        // A layer that cannot be opened does not stay in the map.
        DropCache(layer);
        FHierarchy.RemoveLayer(layer);
        FItems.Delete(FItems.IndexOf(layer));
        throw;
    }
    // The map adopts the layer's system only when it has none yet and the layer's system is known.
    if (wasEmpty && !FCS && !GisIsUnknownCS(layer->CS()))
        SetCS(layer->CS());
    // Needed when SetCS did not run, because SetCS already recalculates every layer.
    layer->RecalcProjectedExtent();
    // Until some zoom is set, each added layer zooms to the full extent. If the first layer's
    // extent is empty, the next layer tries again.
    if (FZoom <= 0)
        FullExtent();
    Changed();
    return layer;
}

TGIS_Layer* TGIS_Viewer::Get(const QString& _name) const
{
    return FItems.Find(_name);
}

void TGIS_Viewer::Delete(const QString& _name)
{
    // An unknown name is ignored without raising Changed.
    TGIS_Layer* l = FItems.Find(_name);
    if (!l)
        return;
    DropCache(l);
    FHierarchy.RemoveLayer(l);
    FItems.Delete(FItems.IndexOf(l));
    Changed();
}

void TGIS_Viewer::Close()
{
    FCaches.clear();
    FFrames.Clear();
    FHierarchy.Clear();
    FHierarchy.SetModified(false);
    FItems.Clear();
    FProjectFile.reset();
    FProjectName.clear();
    FCustomData.Clear();
    FCS = nullptr;
    // Saved colour and incremental-paint values, if any, are restored once, and the save is then
    // marked unused.
    if (oldProperties.Valid) {
        FColor = oldProperties.Color;
        FIncrementalPaint = oldProperties.IncrementalPaint;
        oldProperties.Valid = false;
    }
    FZoom = 0;
    FCenter = {};
    FIsModified = false;
    // A fresh serial ensures that nothing stamped for an earlier view can fit again.
    ++FViewSerial;
    Changed();
}

void TGIS_Viewer::SetCS(const TGIS_CSCoordinateSystem* _value)
{
    // Compares pointers, so an equivalent but distinct system still counts as a change.
    if (_value == FCS)
        return;
    const TGIS_CSCoordinateSystem* old = FCS;
    // The visible extent is taken while FCS still names the old system, because the centre is in
    // the old units.
    TGIS_Extent view = FZoom > 0 ? VisibleExtent() : GisNoWorld();
    FCS = _value;
    for (TGIS_Layer* l : FItems)
        l->RecalcProjectedExtent();
    // The view is converted into the new system. If conversion is impossible or gives an empty
    // extent, the centre and zoom keep their numbers, now read in the new units.
    if (!view.IsEmpty() && old && _value && old->CanConvert(_value)) {
        TGIS_Extent converted = _value->ExtentFromCS(old, view);
        if (!converted.IsEmpty())
            SetVisibleExtent(converted);
    }
    ++FViewSerial;
    Changed();
}

// ---- view ----

void TGIS_Viewer::SetZoom(double _value)
{
    // Rejects zero, negatives, NaN (which fails the > 0 test) and infinity.
    if (!(_value > 0) || !std::isfinite(_value))
        return;
    FZoom = _value;
    ++FViewSerial;
    Changed();
}

void TGIS_Viewer::ZoomBy(double _factor, int _x, int _y)
{
    if (!(_factor > 0) || FZoom <= 0)
        return;
    // Keeps the map point under pixel (_x,_y) fixed. Example: centre (200,0), zoom 1, canvas
    // 200x100 and pixel (0,0) give anchor (100,50). Factor 2 then gives centre X = 100 - (0-100)/2
    // = 150 and Y = 50 + (0-50)/2 = 25, and pixel (0,0) still maps to (100,50).
    const TGIS_Point anchor = ScreenToMapF(_x, _y);
    FZoom *= _factor;
    const double w = ControlCanvasWidth(), h = ControlCanvasHeight();
    FCenter.X = anchor.X - (_x - w / 2) / FZoom;
    FCenter.Y = anchor.Y + (_y - h / 2) / FZoom;
    ++FViewSerial;
    Changed();
}

void TGIS_Viewer::SetCenter(const TGIS_Point& _value)
{
    FCenter = _value;
    ++FViewSerial;
    Changed();
}

void TGIS_Viewer::MoveViewportBy(double _dx, double _dy)
{
    if (FZoom <= 0)
        return;
    FCenter.X += _dx / FZoom;
    // Screen y grows downward while map Y grows upward, hence the opposite sign: a move of (10,10)
    // at zoom 2 shifts the centre by (5,-5).
    FCenter.Y -= _dy / FZoom;
    ++FViewSerial;
    Changed();
}

TGIS_Extent TGIS_Viewer::VisibleExtent() const
{
    if (FZoom <= 0)
        return GisNoWorld();
    // The canvas size in pixels divided by the zoom gives the size in map units, e.g. 800x600 at
    // zoom 4 is 200x150 units around the centre.
    const double hw = ControlCanvasWidth() / (2 * FZoom);
    const double hh = ControlCanvasHeight() / (2 * FZoom);
    return {FCenter.X - hw, FCenter.Y - hh, FCenter.X + hw, FCenter.Y + hh};
}

void TGIS_Viewer::SetVisibleExtent(const TGIS_Extent& _value)
{
    if (_value.IsEmpty())
        return;
    // The canvas is clamped to at least one pixel per side, so a zero-size control still gives a
    // positive zoom.
    const double w = std::max(1, ControlCanvasWidth());
    const double h = std::max(1, ControlCanvasHeight());
    double zoom = FZoom > 0 ? FZoom : 1.0;
    // The smaller ratio makes the whole extent fit, e.g. a 1000x100 extent on 800x600 gives
    // min(0.8, 6) = 0.8. A zero-size side falls back to the other axis, and a point extent keeps
    // the current zoom (or 1) and only recentres.
    if (_value.Width() > 0 && _value.Height() > 0)
        zoom = std::min(w / _value.Width(), h / _value.Height());
    else if (_value.Width() > 0)
        zoom = w / _value.Width();
    else if (_value.Height() > 0)
        zoom = h / _value.Height();
    // Rejects a zoom that overflowed, which happens for an extent too small to divide by.
    if (!std::isfinite(zoom) || zoom <= 0)
        return;
    FZoom = zoom;
    FCenter = _value.Center();
    ++FViewSerial;
    Changed();
}

TGIS_Extent TGIS_Viewer::Extent() const
{
    TGIS_Extent e = GisNoWorld();
    // Every layer counts, active or not; with no layers, or only empty extents, the result is
    // empty.
    for (TGIS_Layer* l : FItems)
        e = MaxExtent(e, l->ProjectedExtent());
    return e;
}

void TGIS_Viewer::FullExtent()
{
    SetVisibleExtent(Extent());
}

TGIS_Point TGIS_Viewer::ScreenToMapF(double _x, double _y) const
{
    // With no zoom, every pixel maps to the centre.
    if (FZoom <= 0)
        return FCenter;
    return {FCenter.X + (_x - ControlCanvasWidth() / 2.0) / FZoom,
            FCenter.Y - (_y - ControlCanvasHeight() / 2.0) / FZoom};
}

TGIS_Point TGIS_Viewer::ScreenToMap(const QPoint& _pt) const
{
    return ScreenToMapF(_pt.x(), _pt.y());
}

QPointF TGIS_Viewer::MapToScreenF(const TGIS_Point& _ptg) const
{
    return {(_ptg.X - FCenter.X) * FZoom + ControlCanvasWidth() / 2.0,
            (FCenter.Y - _ptg.Y) * FZoom + ControlCanvasHeight() / 2.0};
}

QPoint TGIS_Viewer::MapToScreen(const TGIS_Point& _ptg) const
{
    const QPointF p = MapToScreenF(_ptg);
    return {core::RoundHalfEvenToInt(p.x()), core::RoundHalfEvenToInt(p.y())};
}

double TGIS_Viewer::ScaleAsFloat() const
{
    if (FZoom <= 0)
        return 0;
    // Metres on screen per metre on the ground.
    const double unit = (FCS && FCS->IsGeographic()) ? 111319.49 : 1.0;
    // 0.0254 / PPI is metres per pixel, and multiplying by pixels per unit gives screen metres per
    // map unit. Example: 96 PPI at 0.01 px/m gives about 2.65e-6, roughly 1:378000.
    return 0.0254 / ControlPPI() * FZoom / unit;
}

TGIS_Shape* TGIS_Viewer::Locate(const TGIS_Point& _ptg, double _prec)
{
    // Nothing is located during a paint or with a negative or NaN precision.
    if (FInPaint || !(_prec >= 0))
        return nullptr;
    TGIS_Shape* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    // Layers are scanned from the last in the list (the top) downward; only active vector layers
    // take part.
    for (int i = FItems.Count() - 1; i >= 0; --i) {
        auto* layer = dynamic_cast<TGIS_LayerVector*>(FItems[i]);
        if (!layer || !layer->Active())
            continue;
        const TGIS_Point lp = layer->Unproject(_ptg);
        double lprec = _prec;
        double scale = 1;
        // For a layer in another system, the square around the point is unprojected and the
        // precision becomes half its larger side. scale turns distances back into map units so
        // layers compare fairly. Example: precision 10 becoming 0.0001 gives scale 1e-5, so a
        // layer distance of 5e-5 counts as 5.
        if (FCS && FCS->CanConvert(layer->CS()) && !FCS->IsSame(layer->CS()) && _prec > 0) {
            const TGIS_Extent box = layer->UnprojectExtent(
                {_ptg.X - _prec, _ptg.Y - _prec, _ptg.X + _prec, _ptg.Y + _prec});
            // A box that cannot be unprojected skips the layer.
            if (box.IsEmpty())
                continue;
            lprec = std::max(box.Width(), box.Height()) / 2;
            scale = lprec / _prec;
        }
        double d = 0;
        TGIS_Shape* s = layer->LocateEx(lp, lprec, &d);
        if (!s)
            continue;
        const double dv = d / scale;
        // The comparison is strict, so on equal distances the upper layer, which is found first,
        // wins.
        if (dv < bestDistance) {
            best = s;
            bestDistance = dv;
        }
    }
    return best;
}

void TGIS_Viewer::SetColor(TGIS_Color _value)
{
    if (FColor == _value)
        return;
    // The background is baked into bottom-layer caches and frames, so it needs a new view serial.
    FColor = _value;
    ++FViewSerial;
    Changed();
}

void TGIS_Viewer::SetSelectionColor(TGIS_Color _value)
{
    if (FSelectionColor == _value)
        return;
    FSelectionColor = _value;
    InvalidateWholeMap();
}

// ---- painting ----

bool TGIS_Viewer::SynchronizePaint(bool)
{
    // Paints run to their end on the thread that owns the viewer; a change asked
    // from inside one (a progressive update letting events run) must wait.
    return !FInPaint;
}

TGIS_Viewer::LayerCache& TGIS_Viewer::CacheOf(TGIS_Layer* _layer)
{
    // Linear search. A new cache starts with a null image, which never fits until a drawing stamps
    // it.
    for (auto& c : FCaches)
        if (c->Layer == _layer)
            return *c;
    FCaches.push_back(std::make_unique<LayerCache>());
    FCaches.back()->Layer = _layer;
    return *FCaches.back();
}

void TGIS_Viewer::DropCache(TGIS_Layer* _layer)
{
    FCaches.erase(std::remove_if(FCaches.begin(), FCaches.end(),
                                 [&](const auto& c) { return c->Layer == _layer; }),
                  FCaches.end());
}

void TGIS_Viewer::DropStaleFrames(double _pixelRatio)
{
    // A frame kept as a bottom layer's drawing that no longer fits goes back
    // to the pool before the next frame is taken from it.
    for (auto& c : FCaches)
        if (!c->OwnImage && !c->Fits(FViewSerial, _pixelRatio, c->Image.size()))
            c->Image = QImage();
}

void TGIS_Viewer::DrawLayer(TGIS_Layer* _layer, TGIS_Renderer& _renderer)
{
    QPainter& painter = _renderer.Painter();
    _layer->SetRenderer(&_renderer);
    // The painter state is saved and the renderer detached on both paths, so a throwing layer
    // leaves no transforms on the painter and no pointer to a renderer that may be a local of the
    // caller.
    painter.save();
    try {
        _layer->DrawEx(_renderer.Extent());
    } catch (...) {
        painter.restore();
        _layer->SetRenderer(nullptr);
        throw;
    }
    painter.restore();
    _layer->SetRenderer(nullptr);
}

namespace {

// Copies the pixels of an image into another of the same size and format.
void CopyPixels(const QImage& _from, QImage& _to)
{
    GIS_ASSERT(_from.size() == _to.size() && _from.format() == _to.format() &&
               _from.bytesPerLine() == _to.bytesPerLine());
    // One memcpy is enough because an equal bytesPerLine means the same row layout, padding
    // included.
    std::memcpy(_to.bits(), _from.constBits(), size_t(_from.sizeInBytes()));
}

} // namespace

TGIS_Viewer::LayerCache* TGIS_Viewer::DrawBottomLayer(TGIS_Layer* _layer, TGIS_Renderer& _renderer,
                                                      QImage& _frame, double _pixelRatio)
{
    // The bottom layer draws straight over the background; its cache is the
    // frame as it stands then, which a later paint of the same view copies.
    LayerCache* c = _layer->CachedPaint() ? &CacheOf(_layer) : nullptr;
    // A layer that no longer caches loses its old entry.
    if (!c)
        DropCache(_layer);
    // Only a cache made as the bottom layer holds background plus layer, so only it can stand in
    // for the drawing. It returns null, leaving KeepBottom nothing to store.
    if (c && c->Bottom && c->Fits(FViewSerial, _pixelRatio, _frame.size())) {
        CopyPixels(c->Image, _frame);
        return nullptr;
    }
    // The view the drawing is for: it may change while a layer waits for its
    // service, and that drawing must not pass for the new view.
    const quint64 view = FViewSerial;
    try {
        DrawLayer(_layer, _renderer);
    } catch (...) {
        // A cached layer that fails shows nothing of what it drew (its drawing
        // was never blended): the background again, as the frame was filled
        // (nothing else holds it while it is painted). One not cached keeps it.
        if (c)
            _frame.fill(GisToQColor(FColor));
        throw;
    }
    // The returned cache is pending: KeepBottom fills its image before the next layer draws or
    // when the paint ends.
    if (c)
        c->Keep(view, _pixelRatio, true);
    return c;
}

void TGIS_Viewer::KeepBottom(LayerCache*& _pending, const QImage& _frame, bool _final)
{
    // Clearing the pending slot means each bottom drawing is stored at most once.
    LayerCache* c = std::exchange(_pending, nullptr);
    if (!c)
        return;
    if (_final) {
        // Nothing draws over it: the frame itself is the drawing (shared once
        // its painter has ended: an image being painted is copied).
        c->Image = _frame;
        c->OwnImage = false;
        return;
    }
    // A layer draws over it next: the frame so far, into the cache's own memory.
    if (!c->OwnImage || c->Image.size() != _frame.size() || c->Image.format() != _frame.format() ||
        c->Image.bytesPerLine() != _frame.bytesPerLine()) {
        c->Image = QImage(_frame.size(), _frame.format());
        c->OwnImage = true;
    }
    c->Image.setDevicePixelRatio(_frame.devicePixelRatio());
    // A failed allocation leaves a null image. The cache is then emptied so it never fits, instead
    // of copying into the wrong layout.
    if (c->Image.isNull() || c->Image.bytesPerLine() != _frame.bytesPerLine())
        c->Image = QImage();
    else
        CopyPixels(_frame, c->Image);
}

void TGIS_Viewer::DrawCachedLayer(TGIS_Layer* _layer, TGIS_Renderer& _renderer, double _pixelRatio)
{
    LayerCache& c = CacheOf(_layer);
    // Device pixels: 800x600 at ratio 1.5 gives 1200x900.
    const QSize pixels = QSize(_renderer.Width(), _renderer.Height()) * _pixelRatio;
    const quint64 view = FViewSerial;
    // An image made as the bottom layer contains the background, so it is redrawn before it can be
    // blended.
    if (c.Bottom || !c.Fits(view, _pixelRatio, pixels)) {
        // The layer alone on transparent, in the memory of its last drawing.
        if (!c.OwnImage || c.Image.size() != pixels) {
            c.Image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            c.OwnImage = true;
        }
        c.Image.setDevicePixelRatio(_pixelRatio);
        c.Image.fill(Qt::transparent);
        c.ViewSerial = 0; // no view has serial 0: nothing valid until the drawing ends
        QPainter lp(&c.Image);
        // A renderer of its own, with the same extent, logical size and PPI, painting into the
        // cache image.
        TGIS_Renderer lr(lp, this, _renderer.Extent(), QSize(_renderer.Width(), _renderer.Height()),
                         _renderer.PPI());
        // If this throws, ViewSerial stays 0 and the partial image is neither drawn nor reused.
        DrawLayer(_layer, lr);
        // The painter is ended before the image is stamped and drawn onto the frame.
        lp.end();
        c.Keep(view, _pixelRatio, false);
    }
    // Drawn at the origin; its device pixel ratio maps the full-canvas image back to logical size.
    _renderer.Painter().drawImage(QPointF(0, 0), c.Image);
}

TGIS_Viewer::LayerCache* TGIS_Viewer::PaintLayers(TGIS_Renderer& _renderer, QImage& _frame,
                                                  double _pixelRatio)
{
    // FInPaint is cleared on every exit, including exceptions of other kinds, which are not caught
    // below.
    struct InPaintGuard
    {
        bool& Flag;
        explicit InPaintGuard(bool& f) : Flag(f) { Flag = true; }
        ~InPaintGuard() { Flag = false; }
    } guard(FInPaint);

    const TGIS_Extent extent = _renderer.Extent();
    QStringList errors;
    QElapsedTimer sinceShown;
    sinceShown.start();
    bool bottom = true;
    LayerCache* pending = nullptr;
    for (TGIS_Layer* layer : FItems) {
        if (!layer->IsVisible(extent))
            continue;
        // Before each visible layer draws, the pending bottom drawing is copied out. Skipped
        // layers do not trigger this, so a bottom layer with nothing drawn over it is shared at
        // the end instead of copied.
        KeepBottom(pending, _frame, false);
        try {
            // Only the first visible layer can be the bottom; the flag flips even if that layer
            // throws.
            const bool first = std::exchange(bottom, false);
            if (first && (!layer->CachedPaint() || layer->DrawsStraight()))
                pending = DrawBottomLayer(layer, _renderer, _frame, _pixelRatio);
            else if (layer->CachedPaint())
                DrawCachedLayer(layer, _renderer, _pixelRatio);
            else {
                DropCache(layer);
                DrawLayer(layer, _renderer);
            }
        } catch (const core::Exception& e) {
            // One failing layer (a web service that refuses) must not blank the map.
            TGIS_Logger::AsError(layer->Name(), e.Message());
            errors.append(layer->Name() + QStringLiteral(": ") + e.Message());
        } catch (const std::exception& e) {
            TGIS_Logger::AsError(layer->Name(), QString::fromUtf8(e.what()));
            errors.append(layer->Name() + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
        // With incremental paint the frame is shown after every layer; otherwise it is shown once
        // FProgressiveUpdate ms have passed since it was last shown.
        if (FIncrementalPaint ||
            (FProgressiveUpdate > 0 && sinceShown.elapsed() >= FProgressiveUpdate)) {
            ControlUpdateNow();
            sinceShown.restart();
        }
    }
    // The errors of this paint replace those of the previous one; the list is empty when every
    // layer succeeded.
    FPaintErrors = errors;
    if (OnPaintDone)
        OnPaintDone(this);
    // The caller stores this only after its painter on the frame has ended.
    return pending;
}

QImage TGIS_Viewer::TakeFrame(QSize _size, double _pixelRatio)
{
    // Stale shared frames are released first so the pool can hand their memory out again.
    DropStaleFrames(_pixelRatio);
    QImage frame = FFrames.Take(_size * _pixelRatio, _pixelRatio);
    // Every layer draws over this background, and a failing bottom layer restores it.
    frame.fill(GisToQColor(FColor));
    return frame;
}

void TGIS_Viewer::PaintTo(QPainter& _painter, QSize _size, double _ppi)
{
    if (_size.isEmpty())
        return;
    const double ratio = _painter.device() ? _painter.device()->devicePixelRatioF() : 1.0;
    QImage frame = TakeFrame(_size, ratio);
    LayerCache* bottom = nullptr;
    {
        QPainter p(&frame);
        TGIS_Renderer r(p, this, VisibleExtent(), _size, _ppi);
        bottom = PaintLayers(r, frame, ratio);
    }
    KeepBottom(bottom, frame, true);
    _painter.drawImage(QPointF(0, 0), frame);
}

QImage TGIS_Viewer::PaintToImage(double _pixelRatio)
{
    const QSize size(ControlCanvasWidth(), ControlCanvasHeight());
    if (size.isEmpty())
        return QImage();
    if (!(_pixelRatio > 0))
        _pixelRatio = 1.0;
    QImage img = TakeFrame(size, _pixelRatio);
    // Without a zoom the image is only the background.
    if (FZoom > 0) {
        // FPaintingImage points at the image while it is painted and is reset on every exit.
        struct Target
        {
            const QImage*& Slot;
            Target(const QImage*& slot, const QImage* img) : Slot(slot) { Slot = img; }
            ~Target() { Slot = nullptr; }
        } target(FPaintingImage, &img);
        LayerCache* bottom = nullptr;
        {
            QPainter p(&img);
            TGIS_Renderer r(p, this, VisibleExtent(), size, ControlPPI());
            bottom = PaintLayers(r, img, _pixelRatio);
        }
        KeepBottom(bottom, img, true);
    }
    return img;
}

void TGIS_Viewer::InvalidateWholeMap()
{
    // A new view serial makes every layer draw again, cached or not.
    ++FViewSerial;
    Changed();
}

void TGIS_Viewer::Invalidate()
{
    // No new view serial, so caches that still fit are reused.
    Changed();
}

void TGIS_Viewer::Lock()
{
    // Locks nest: repaints wait until as many Unlock calls have been made.
    ++FLockCount;
}

void TGIS_Viewer::Unlock()
{
    // Extra Unlock calls are clamped at zero, and each one still repaints.
    if (FLockCount > 0)
        --FLockCount;
    if (FLockCount == 0)
        Changed();
}

void TGIS_Viewer::Changed()
{
    if (FLockCount == 0)
        ControlRepaint();
}

qint64 TGIS_Viewer::ChangeHash() const
{
    // FNV-1a style mixing of the view serial, the layer count, each layer's address, change serial
    // and active flag, and the colours and coordinate system address.
    quint64 h = 1469598103934665603ull;
    auto mix = [&h](quint64 v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    mix(FViewSerial);
    mix(quint64(FItems.Count()));
    for (TGIS_Layer* l : FItems) {
        mix(quint64(quintptr(l)));
        mix(l->ChangeSerial());
        mix(l->Active() ? 1 : 2);
    }
    mix(FColor.ARGB);
    mix(FSelectionColor.ARGB);
    mix(quint64(quintptr(FCS)));
    // The top bit is cleared so the value is never negative as qint64.
    return qint64(h & 0x7FFFFFFFFFFFFFFFull);
}

void TGIS_Viewer::SetCanvasSize(QSize _size)
{
    if (_size == FCanvasSize)
        return;
    // Taken before the new size, so it is the extent the old canvas showed.
    const TGIS_Extent before = VisibleExtent();
    FCanvasSize = _size;
    // Unless the scale is kept, the old extent is refitted. Example: 800x600 at zoom 4 shows
    // 200x150; at 400x600 the zoom becomes min(2, 4) = 2. With FKeepScale the zoom stays and more
    // or less of the map shows around the same centre.
    if (!FKeepScale && !before.IsEmpty() && before.Width() > 0)
        SetVisibleExtent(before);
    ++FViewSerial;
    Changed();
}

void TGIS_Viewer::SetProjectFile(std::unique_ptr<TGIS_ConfigAbstract> _value)
{
    // The previous project file is freed by the move assignment.
    FProjectFile = std::move(_value);
}

// ---- busy ----

void TGIS_Viewer::BusyPrepare(void* _sender, const QString& _caption)
{
    // Busy sections nest. The caption follows the latest BusyPrepare and is cleared only when the
    // level returns to zero, and the callbacks fire on every call.
    ++FBusyLevel;
    FBusyCaption = _caption;
    if (OnBusyPrepare)
        OnBusyPrepare(_sender, _caption);
}

void TGIS_Viewer::BusyShake(void* _sender, qint64 _pos, qint64 _end, bool& _abort)
{
    // The handler may set _abort; without a handler it keeps the caller's value.
    if (OnBusyShake)
        OnBusyShake(_sender, _pos, _end, _abort);
}

void TGIS_Viewer::BusyRelease(void* _sender)
{
    if (FBusyLevel > 0)
        --FBusyLevel;
    if (FBusyLevel == 0)
        FBusyCaption.clear();
    if (OnBusyRelease)
        OnBusyRelease(_sender);
}
