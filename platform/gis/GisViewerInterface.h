#pragma once

// IGIS_Viewer: what layers, the renderer, the hierarchy and the configuration
// units ask of the viewer that holds them: its layers, coordinate system, view
// (zoom, scale, extents, map-to-pixel), repaint requests, the busy display and
// the open project. They talk to the viewer only through it, so that none of
// them depends on the concrete viewer (TGIS_Viewer) and the viewer is free to
// depend on them. IGIS_ViewerParent is what a viewer asks of the control that
// shows it.

#include "gis/GisTypes.h"

#include <QPoint>
#include <QPointF>
#include <QString>

class TGIS_ConfigAbstract;
class TGIS_CSCoordinateSystem;
class TGIS_HierarchyManager;
class TGIS_Layer;
class TGIS_LayerList;
class TGIS_Shape;

/// What a viewer asks of the control that shows it.
class IGIS_ViewerParent
{
public:
    virtual ~IGIS_ViewerParent() = default;
    /// Size of the drawing area in pixels.
    virtual int ControlCanvasWidth() const = 0;
    virtual int ControlCanvasHeight() const = 0;
    /// Asks the control to show the map again (soon, not necessarily now).
    virtual void ControlRepaint() = 0;
    /// Shows what has been painted so far at once (progressive update).
    virtual void ControlUpdateNow() {}
    /// Pixels per inch of the control.
    virtual double ControlPPI() const { return 96; }
};

class IGIS_Viewer
{
public:
    virtual ~IGIS_Viewer() = default;

    // ---- layers ----
    /// The layers in drawing order, index 0 at the bottom.
    virtual const TGIS_LayerList& Items() const = 0;
    /// The layer of that name (ignoring case); null when none.
    virtual TGIS_Layer* Get(const QString& _name) const = 0;

    // ---- coordinate system and view ----
    /// May be null (no system).
    virtual const TGIS_CSCoordinateSystem* CS() const = 0;
    /// Pixels per map unit.
    virtual double Zoom() const = 0;
    /// Map units per pixel converted to a scale (1:n) at the control's resolution.
    virtual double ScaleAsFloat() const = 0;
    /// The map area the canvas shows (viewer's system).
    virtual TGIS_Extent VisibleExtent() const = 0;
    /// The same extent without rotation.
    virtual TGIS_Extent UnrotatedExtent(const TGIS_Extent& _extent) const = 0;
    /// The window pixel of a map point (halves rounded to even).
    virtual QPoint MapToScreen(const TGIS_Point& _ptg) const = 0;
    virtual QPointF MapToScreenF(const TGIS_Point& _ptg) const = 0;
    /// A map point from a window point in whole pixels.
    virtual TGIS_Point ScreenToMap(const QPoint& _pt) const = 0;
    /// The colour selected shapes are drawn in.
    virtual TGIS_Color SelectionColor() const = 0;
    /// The shape nearest to _ptg (viewer's system) within _prec map units; null
    /// while painting or when none is near.
    virtual TGIS_Shape* Locate(const TGIS_Point& _ptg, double _prec) = 0;

    // ---- canvas and painting ----
    /// The control that shows the viewer: canvas size, resolution, repaint.
    virtual IGIS_ViewerParent* ViewerParent() = 0;
    virtual bool InPaint() const = 0;
    /// False when the viewer cannot be changed now (a paint is under way).
    virtual bool SynchronizePaint(bool _interrupt) = 0;
    /// Marks every layer for repainting and asks the control to repaint.
    virtual void InvalidateWholeMap() = 0;
    /// Asks the control to repaint (layers that did not change are reused).
    virtual void Invalidate() = 0;
    /// A count that grows whenever the operator acts on the map (a press, the
    /// wheel, a touch). A service that did not answer is asked again only after
    /// the operator acted, not at every repaint.
    virtual quint64 OperatorActions() const = 0;

    // ---- busy display ----
    virtual void BusyPrepare(void* _sender, const QString& _caption) = 0;
    /// _abort is set when the user asked to stop.
    virtual void BusyShake(void* _sender, qint64 _pos, qint64 _end, bool& _abort) = 0;
    virtual void BusyRelease(void* _sender) = 0;

    // ---- hierarchy and project ----
    virtual TGIS_HierarchyManager& Hierarchy() = 0;
    virtual const TGIS_HierarchyManager& Hierarchy() const = 0;
    /// The open project's configuration; null when none.
    virtual TGIS_ConfigAbstract* ProjectFile() const = 0;
};
