#pragma once

// TGIS_ViewerWnd: the map control: a viewer shown in a widget, with dragging
// (Drag mode and its mouse button), wheel zoom, touch zoom and pan, and a map
// image that is painted again only when the view or a layer changed.
//
// The map image is painted outside the paint event, in a call queued by a
// change or by a paint that finds the image out of date; the paint event only
// shows the last finished image. So while a layer waits for a web service the
// control lets the window's events run (OnRequestWait), and the window keeps
// painting the last good map under the busy cursor. A change of the view that
// arrives meanwhile stops the request, and the image of the old view is
// dropped; the next paint asks for the new view.
// TGIS_ControlLegend: a legend that lists the layers of a map control.

#include "gis/GisViewer.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QWidget>
#include <functional>

class QGestureEvent;

class TGIS_ViewerWnd : public QWidget, public TGIS_Viewer
{
    Q_OBJECT

public:
    explicit TGIS_ViewerWnd(QWidget* parent = nullptr);
    ~TGIS_ViewerWnd() override;

    int ControlCanvasWidth() const override { return width(); }
    int ControlCanvasHeight() const override { return height(); }
    void ControlRepaint() override;
    void ControlUpdateNow() override;
    double ControlPPI() const override;
    /// While the map image is painted, also lets events run (OnRequestWait) and
    /// stops the request when the view changed or the map is no longer shown.
    void BusyShake(void* _sender, qint64 _pos, qint64 _end, bool& _abort) override;

    /// Zoom by touch gestures (pinch) and pan with them.
    bool TouchGestures() const { return FTouchGestures; }
    void SetTouchGestures(bool _value);
    /// The map image, painted now if out of date (tests, screenshots); while a
    /// paint waits for a service, the last finished one.
    QImage MapImage();
    /// The image the last paint event showed (nothing is painted for it).
    QImage ShownImage() const { return FShownImage; }
    /// Whether a paint of the map waits for a service now.
    bool Waiting() const { return FWaiting; }
    /// Runs about every 50 ms while a paint of the map waits for a service, to
    /// let the window's events run. Unset, every event but user input runs (user
    /// input then waits for the paint's end).
    std::function<void()> OnRequestWait;

signals:
    /// Mouse events in window pixels; emitted before the control's own handling of a
    /// press and after its handling of a release.
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y);
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y);
    void MouseMove(Qt::KeyboardModifiers shift, double x, double y);
    /// A wheel turn at window point pos; setting *handled stops the control's own
    /// zoom.
    void MouseWheel(Qt::KeyboardModifiers shift, int wheelDelta, QPoint pos, bool* handled);
    /// The view (extent or zoom) changed.
    void VisibleExtentChanged();

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    bool GestureEvent(QGestureEvent* e);
    double PixelRatio() const;
    qint64 ImageHash() const;
    bool ImageCurrent() const;
    /// Paints the map image when it is out of date (not while a paint runs).
    void Render();
    void QueueRender();
    void EndWait();

    QImage FImage;
    qint64 FImageHash = -1;
    QImage FShownImage;
    bool FDragging = false;
    QPoint FDragStart;
    QPoint FDragLast;
    QPoint FDragOffset;
    bool FTouchGestures = true;
    bool FInPaintEvent = false;
    bool FRenderQueued = false;
    bool FRendering = false;
    /// The view serial of the view the running paint is for, and whether the
    /// map was shown when it began.
    quint64 FRenderView = 0;
    bool FRenderShown = false;
    /// A progressive update: the paint event shows the image being painted.
    bool FShowProgress = false;
    bool FWaiting = false;
    QElapsedTimer FWaitTick;
    bool FHadCursor = false;
    QCursor FCursorBefore;
};

/// A legend over the layers of a map control (layers mode) or its hierarchy
/// (groups mode): each entry shows its caption and whether it is active.
class TGIS_ControlLegend : public QWidget
{
    Q_OBJECT

public:
    enum class TGIS_ControlLegendMode
    {
        Layers,
        Groups,
    };

    explicit TGIS_ControlLegend(QWidget* parent = nullptr);
    TGIS_ViewerWnd* GIS_Viewer() const { return FViewer; }
    void SetGIS_Viewer(TGIS_ViewerWnd* _viewer);
    TGIS_ControlLegendMode Mode() const { return FMode; }
    void SetMode(TGIS_ControlLegendMode _value);
    /// The entry texts, top entry first.
    QStringList EntryCaptions() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    TGIS_ViewerWnd* FViewer = nullptr;
    TGIS_ControlLegendMode FMode = TGIS_ControlLegendMode::Layers;
};
