#pragma once

// TGIS_ViewerWnd: the map control: a viewer shown in a widget, with dragging
// (Drag mode and its mouse button), wheel zoom, touch zoom and pan, and a map
// image that is painted again only when the view or a layer changed.
// TGIS_ControlLegend: a legend that lists the layers of a map control.

#include "gis/GisViewer.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QWidget>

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

    /// Zoom by touch gestures (pinch) and pan with them.
    bool TouchGestures() const { return FTouchGestures; }
    void SetTouchGestures(bool _value);
    /// The map image on screen, painted now if out of date (tests, screenshots).
    QImage MapImage();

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
    void EnsureImage();

    QImage FImage;
    qint64 FImageHash = -1;
    bool FDragging = false;
    QPoint FDragStart;
    QPoint FDragLast;
    QPoint FDragOffset;
    bool FTouchGestures = true;
    bool FRepaintPending = false;
    bool FInPaintEvent = false;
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
