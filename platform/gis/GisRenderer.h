#pragma once

// TGIS_Renderer: what layers draw through while the viewer paints: the painter
// of the target image, the map-to-pixel transformation of the paint and the
// pixel sizes of the drawing parameters.

#include "gis/GisCS.h"
#include "gis/GisParams.h"
#include "gis/GisSectionStyle.h"
#include "gis/GisTypes.h"

#include <QPainter>
#include <QPointF>
#include <QPolygonF>
#include <QSize>

class IGIS_Viewer;
class TGIS_Shape;
class TGIS_LayerVector;
class TGIS_CSCoordinateSystem;

class TGIS_Renderer
{
public:
    /// A paint of _extent (viewer's system) into _painter's device of _size pixels
    /// at _ppi pixels per inch. _viewer may be null (then every layer is taken to be
    /// in the extent's system).
    TGIS_Renderer(QPainter& _painter, const IGIS_Viewer* _viewer, const TGIS_Extent& _extent,
                  QSize _size, double _ppi);

    QPainter& Painter() const { return FPainter; }
    const IGIS_Viewer* Viewer() const { return FViewer; }
    int Width() const { return FSize.width(); }
    int Height() const { return FSize.height(); }
    /// Pixels per inch of the target (96 on a normal screen).
    double PPI() const { return FPPI; }
    /// The painted extent (viewer's system).
    TGIS_Extent Extent() const { return FExtent; }
    /// Pixels per map unit.
    double Zoom() const { return FZoom; }

    /// A map point (viewer's system) as a pixel position (fractional).
    QPointF MapToScreen(const TGIS_Point& _ptg) const
    {
        return {(_ptg.X - FExtent.XMin) * FZoom, (FExtent.YMax - _ptg.Y) * FZoom};
    }
    /// An integer size of a drawing parameter in pixels.
    double SizeToPixels(int _size) const;

    /// The colour selected shapes are drawn in.
    TGIS_Color SelectionColor() const { return FSelectionColor; }
    void SetSelectionColor(TGIS_Color _value) { FSelectionColor = _value; }

    /// Draws a shape with the pens and brushes of its section (selected shapes in
    /// the selection colour). _cs: the layer's system; points are converted to the
    /// viewer's when they differ.
    void DrawShape(const TGIS_Shape& _shape, const TGIS_SectionStyle& _style,
                   const TGIS_CSCoordinateSystem* _cs);
    /// Whether points of _cs are converted to the viewer's system to be drawn.
    bool Converts(const TGIS_CSCoordinateSystem* _cs) const;
    /// Draws an image over the pixels of _extent (viewer's system) at _opacity 0..1.
    void DrawImage(const QImage& _image, const TGIS_Extent& _extent, double _opacity);

private:
    /// A point as a pixel position, converted from _cs when that is not null.
    QPointF ToScreen(double _x, double _y, const TGIS_CSCoordinateSystem* _cs) const
    {
        return _cs ? MapToScreen(_cs->ToCS(FTargetCS, {_x, _y})) : MapToScreen({_x, _y});
    }
    /// The pixel positions of a part, into FPoints.
    void PartToScreen(const TGIS_Shape& _shape, int _part, const TGIS_CSCoordinateSystem* _cs);
    void DrawMarker(const QPointF& _pt, const TGIS_SectionStyle& _style, bool _selected);

    QPainter& FPainter;
    const IGIS_Viewer* FViewer;
    TGIS_Extent FExtent;
    QSize FSize;
    double FPPI;
    double FZoom;
    TGIS_Color FSelectionColor = TGIS_Color::OrangeRed;
    const TGIS_CSCoordinateSystem* FTargetCS = nullptr;
    /// Pixel positions of the part being drawn, kept from shape to shape.
    QPolygonF FPoints;
};
