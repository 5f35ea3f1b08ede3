/*
 * The map widget behind the viewer: it paints the map into an image through a queued render step,
 * shows that image in paint events, slides it while the map is dragged, and turns mouse, wheel and
 * gesture input into view changes. The shown image is paired with a hash of everything that shapes
 * it, so a paint event shows the last image at once and queues a new render only when the hash
 * differs. FViewSerial marks view changes; an image finished under an older serial is thrown away.
 * The legend widget lists layer or hierarchy captions from the viewer it is given.
 */
#include "gis/GisViewerWnd.h"

#include "gis/GisRenderer.h"

#include <QCoreApplication>
#include <QGestureEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPanGesture>
#include <QPinchGesture>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
#include <vector>

TGIS_ViewerWnd::TGIS_ViewerWnd(QWidget* parent) : QWidget(parent)
{
    // Each paint either fills the whole background or draws the full map image, so Qt need not
    // erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setMouseTracking(true);
    setFocusPolicy(Qt::WheelFocus);
    // Gestures are grabbed from the start; GestureEvent ignores them while FTouchGestures is
    // false.
    SetTouchGestures(true);
}

TGIS_ViewerWnd::~TGIS_ViewerWnd() = default;

void TGIS_ViewerWnd::ControlRepaint()
{
    // The image first, then the paint that shows it: both run in the same turn
    // of the event loop, the paint after the queued call.
    QueueRender();
    update();
}

void TGIS_ViewerWnd::ControlUpdateNow()
{
    // Inside a paint event the widget cannot paint again; the image shows at its end.
    if (FInPaintEvent)
        return;
    // The flag makes paintEvent draw the half-painted image instead of the last finished one, and
    // is cleared at once so ordinary paints show FImage again.
    FShowProgress = true;
    repaint();
    FShowProgress = false;
}

double TGIS_ViewerWnd::ControlPPI() const
{
    const double dpi = logicalDpiX();
    // A non-positive logical DPI falls back to 96.
    return dpi > 0 ? dpi : 96;
}

void TGIS_ViewerWnd::SetTouchGestures(bool _value)
{
    FTouchGestures = _value;
    if (_value) {
        grabGesture(Qt::PinchGesture);
        grabGesture(Qt::PanGesture);
    } else {
        ungrabGesture(Qt::PinchGesture);
        ungrabGesture(Qt::PanGesture);
    }
}

double TGIS_ViewerWnd::PixelRatio() const
{
    return HighResolution() ? devicePixelRatioF() : 1.0;
}

qint64 TGIS_ViewerWnd::ImageHash() const
{
    // Size and pixel ratio are mixed into the viewer's change hash, so resizing or moving to a
    // screen with another ratio makes the image stale. For example, a ratio of 1.5 adds 1500.
    return ChangeHash() ^ qint64(width()) * 31 ^ qint64(height()) * 131 ^
           qint64(PixelRatio() * 1000);
}

bool TGIS_ViewerWnd::ImageCurrent() const
{
    return !FImage.isNull() && ImageHash() == FImageHash && FImage.size() == size() * PixelRatio();
}

void TGIS_ViewerWnd::QueueRender()
{
    // Repeated requests collapse into one queued Render until it has run.
    if (FRenderQueued)
        return;
    FRenderQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FRenderQueued = false;
            // A hidden widget does not render; its next paint event queues a render again.
            if (isVisible())
                Render();
        },
        Qt::QueuedConnection);
}

void TGIS_ViewerWnd::Render()
{
    // BusyShake may process events during PaintToImage, which can deliver another queued render;
    // FRendering stops it from nesting.
    if (FRendering || ImageCurrent())
        return;
    // The guard records the view serial and visibility when the paint starts, and its destructor
    // clears FRendering and restores the cursor even if PaintToImage throws.
    struct Running
    {
        TGIS_ViewerWnd& W;
        explicit Running(TGIS_ViewerWnd& w) : W(w)
        {
            W.FRendering = true;
            W.FRenderView = W.FViewSerial;
            W.FRenderShown = W.isVisible();
        }
        ~Running()
        {
            W.FRendering = false;
            W.EndWait();
        }
    };
    QImage image;
    {
        const Running running(*this);
        image = PaintToImage(PixelRatio());
    }
    // An image of a view that changed while it was painted is not shown.
    if (FRenderView == FViewSerial) {
        FImage = std::move(image);
        // Painting fills the layer caches, which the hash counts: take it afterwards.
        FImageHash = ImageHash();
    }
    update();
    // When the view changed during the paint, the old image stays up after update() and another
    // render is queued.
    if (!ImageCurrent())
        QueueRender();
}

void TGIS_ViewerWnd::BusyShake(void* _sender, qint64 _pos, qint64 _end, bool& _abort)
{
    TGIS_Viewer::BusyShake(_sender, _pos, _end, _abort);
    // Only the paint of the map image waits with the window alive; other
    // requests (a click's feature info, a project's open) block as before.
    if (!FRendering || !InPaint())
        return;
    // On the first shake of a render the wait cursor is set, remembering whether the widget had
    // its own cursor so that EndWait can restore or unset it.
    if (!FWaiting) {
        FWaiting = true;
        FHadCursor = testAttribute(Qt::WA_SetCursor);
        FCursorBefore = cursor();
        setCursor(Qt::WaitCursor);
        FWaitTick.invalidate();
    }
    // Events are let through at most every 50 ms. Without OnRequestWait, user input is held back,
    // but resizes and repaint requests still arrive and may change the view.
    if (!FWaitTick.isValid() || FWaitTick.elapsed() >= 50) {
        if (OnRequestWait)
            OnRequestWait();
        else
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        FWaitTick.start();
    }
    // A newer view, or a map no longer shown, has no use for the answer.
    if (FViewSerial != FRenderView || (FRenderShown && !isVisible()))
        _abort = true;
}

void TGIS_ViewerWnd::EndWait()
{
    if (!FWaiting)
        return;
    FWaiting = false;
    if (FHadCursor)
        setCursor(FCursorBefore);
    else
        unsetCursor();
}

QImage TGIS_ViewerWnd::MapImage()
{
    // Renders at once when the image is stale. If the view changed during that paint, the older
    // image is returned.
    Render();
    return FImage;
}

void TGIS_ViewerWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (FShowProgress && FPaintingImage) {
        // A progressive update while the map is being painted: show what is done.
        p.drawImage(QPointF(0, 0), *FPaintingImage);
        return;
    }
    struct Flag
    {
        bool& F;
        explicit Flag(bool& f) : F(f) { F = true; }
        ~Flag() { F = false; }
    } inPaintEvent(FInPaintEvent);
    if (FDragging) {
        // While dragging, the last image moves with the pointer; the map is painted
        // anew when the drag ends.
        p.fillRect(rect(), GisToQColor(Color()));
        p.drawImage(QPointF(FDragOffset), FImage);
        return;
    }
    // A stale image is still shown now while the fresh one is queued.
    if (!FRendering && !ImageCurrent())
        QueueRender();
    if (FImage.isNull())
        p.fillRect(rect(), GisToQColor(Color()));
    else
        p.drawImage(QPointF(0, 0), FImage);
    // Holding a copy of the shown image keeps its memory from being painted into by the next
    // PaintToImage while it is on screen.
    FShownImage = FImage;
}

void TGIS_ViewerWnd::resizeEvent(QResizeEvent* e)
{
    const QSize old = e->oldSize();
    // For example, old size 800x600 at zoom 2 gives hw = 200 and hh = 150, so the 400x300 map
    // units around the centre are fitted into the new size.
    if (Zoom() > 0 && old.width() > 0 && old.height() > 0 && !KeepScale()) {
        // Keep the visible extent: fit what the old size showed into the new one.
        const double hw = old.width() / (2 * Zoom());
        const double hh = old.height() / (2 * Zoom());
        const TGIS_Point c = Center();
        SetVisibleExtent({c.X - hw, c.Y - hh, c.X + hw, c.Y + hh});
    }
    ++FViewSerial;
    // When the widget is first sized and layers exist but no zoom is set yet, the full extent is
    // shown.
    if (Zoom() <= 0 && !IsEmpty())
        FullExtent();
    QWidget::resizeEvent(e);
    emit VisibleExtentChanged();
}

void TGIS_ViewerWnd::mousePressEvent(QMouseEvent* e)
{
    const QPointF pos = e->position();
    NoteOperatorAction();
    emit MouseDown(e->button(), e->modifiers(), pos.x(), pos.y());
    // A drag starts only in Drag mode, with the mode's button and at least one layer.
    if (Mode() == TGIS_ViewerMode::Drag && e->button() == ModeMouseButton() && !IsEmpty()) {
        // The drag moves the image on screen, the last finished one.
        FDragging = true;
        FDragStart = pos.toPoint();
        FDragLast = FDragStart;
        FDragOffset = QPoint();
    }
    e->accept();
}

void TGIS_ViewerWnd::mouseMoveEvent(QMouseEvent* e)
{
    const QPointF pos = e->position();
    if (FDragging) {
        FDragLast = pos.toPoint();
        // The offset is the total movement since the press, so paintEvent draws the image shifted
        // by it.
        FDragOffset = FDragLast - FDragStart;
        update();
    }
    emit MouseMove(e->modifiers(), pos.x(), pos.y());
}

void TGIS_ViewerWnd::mouseReleaseEvent(QMouseEvent* e)
{
    const QPointF pos = e->position();
    if (FDragging && e->button() == ModeMouseButton()) {
        FDragging = false;
        const QPoint delta = pos.toPoint() - FDragStart;
        FDragOffset = QPoint();
        // A press and release at the same point leaves the view unchanged.
        if (!delta.isNull()) {
            // Dragging the map right shows what lies to the left.
            MoveViewportBy(-delta.x(), -delta.y());
            emit VisibleExtentChanged();
        }
        update();
    }
    emit MouseUp(e->button(), e->modifiers(), pos.x(), pos.y());
    e->accept();
}

void TGIS_ViewerWnd::wheelEvent(QWheelEvent* e)
{
    bool handled = false;
    const QPoint pos = e->position().toPoint();
    const int delta = e->angleDelta().y();
    NoteOperatorAction();
    emit MouseWheel(e->modifiers(), delta, pos, &handled);
    if (!handled && !IsEmpty() && delta != 0) {
        // 5/3 and 0.6 are reciprocals, so one notch in and one out return to the same zoom. A
        // MouseWheel handler that sets handled suppresses this.
        ZoomBy(delta > 0 ? 5.0 / 3.0 : 0.6, pos.x(), pos.y());
        emit VisibleExtentChanged();
    }
    e->accept();
}

bool TGIS_ViewerWnd::event(QEvent* e)
{
    if (e->type() == QEvent::Gesture)
        return GestureEvent(static_cast<QGestureEvent*>(e));
    return QWidget::event(e);
}

bool TGIS_ViewerWnd::GestureEvent(QGestureEvent* e)
{
    // Returning false leaves the gesture event unhandled.
    if (!FTouchGestures || IsEmpty())
        return false;
    NoteOperatorAction();
    bool changed = false;
    if (auto* pinch = static_cast<QPinchGesture*>(e->gesture(Qt::PinchGesture))) {
        if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) {
            const double f = pinch->scaleFactor();
            if (f > 0 && std::isfinite(f)) {
                // The pinch centre is in global coordinates and is mapped into the widget. The pan
                // below uses a difference of two global points, which needs no mapping.
                const QPoint c = mapFromGlobal(pinch->centerPoint().toPoint());
                ZoomBy(f, c.x(), c.y());
                changed = true;
            }
        }
        if (pinch->changeFlags() & QPinchGesture::CenterPointChanged) {
            const QPointF d = pinch->centerPoint() - pinch->lastCenterPoint();
            if (!d.isNull()) {
                MoveViewportBy(-d.x(), -d.y());
                changed = true;
            }
        }
        e->accept(pinch);
    }
    if (auto* pan = static_cast<QPanGesture*>(e->gesture(Qt::PanGesture))) {
        const QPointF d = pan->delta();
        if (!d.isNull()) {
            MoveViewportBy(-d.x(), -d.y());
            changed = true;
        }
        e->accept(pan);
    }
    if (changed)
        emit VisibleExtentChanged();
    return true;
}

// ---------------------------------------------------------------------------

TGIS_ControlLegend::TGIS_ControlLegend(QWidget* parent) : QWidget(parent) {}

void TGIS_ControlLegend::SetGIS_Viewer(TGIS_ViewerWnd* _viewer)
{
    FViewer = _viewer;
    update();
}

void TGIS_ControlLegend::SetMode(TGIS_ControlLegendMode _value)
{
    FMode = _value;
    update();
}

QStringList TGIS_ControlLegend::EntryCaptions() const
{
    QStringList r;
    if (!FViewer)
        return r;
    if (FMode == TGIS_ControlLegendMode::Layers) {
        const TGIS_LayerList& items = FViewer->Items();
        // The top layer is listed first, the reverse of drawing order, and hidden layers are
        // skipped.
        for (int i = items.Count() - 1; i >= 0; --i)
            if (!items[i]->HideFromLegend())
                r.append(items[i]->Caption());
        return r;
    }
    const TGIS_HierarchyManager& h = FViewer->Hierarchy();
    // A group's caption, its nested groups, then its layers. Groups nest up to
    // MaxDepth levels: walked with a stack, not by recursion.
    struct Frame
    {
        const TGIS_HierarchyGroup* Group;
        int Next; // nested group to list next
    };
    std::vector<Frame> stack;
    // Next counts the nested groups already listed; once all are listed, the group's layers follow
    // and its frame is popped. The indent is two spaces per level: a top group's caption has none,
    // its layers and subgroups two, and a subgroup's layers four.
    for (int i = 0; i < h.GroupsCount(); ++i) {
        stack.push_back({h.Groups(i), 0});
        r.append(h.Groups(i)->Caption());
        while (!stack.empty()) {
            Frame& top = stack.back();
            const QString indent(int(stack.size() - 1) * 2, QLatin1Char(' '));
            if (top.Next < top.Group->GroupsCount()) {
                const TGIS_HierarchyGroup* sub = top.Group->Groups(top.Next++);
                r.append(indent + QStringLiteral("  ") + sub->Caption());
                stack.push_back({sub, 0});
                continue;
            }
            for (int j = 0; j < top.Group->LayersCount(); ++j)
                if (!top.Group->Layers(j)->HideFromLegend())
                    r.append(indent + QStringLiteral("  ") + top.Group->Layers(j)->Caption());
            stack.pop_back();
        }
    }
    // Layers outside any group are listed after all groups, without indent.
    for (int i = 0; i < h.LayersCount(); ++i)
        if (!h.Layers(i)->HideFromLegend())
            r.append(h.Layers(i)->Caption());
    return r;
}

void TGIS_ControlLegend::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    // Each row is the font height plus 4 pixels, and drawing stops once a row starts below the
    // widget.
    const int line = fontMetrics().height() + 4;
    int y = 2;
    for (const QString& caption : EntryCaptions()) {
        p.drawText(QRect(4, y, width() - 8, line), Qt::AlignVCenter | Qt::AlignLeft, caption);
        y += line;
        if (y > height())
            break;
    }
}
