#pragma once

// TGIS_SectionStyle: the pens and brushes one drawing section paints its
// shapes with, made once for the section: made per shape, they cost an
// allocation and colour conversions on every one of thousands of parcels.

#include "gis/GisParams.h"

#include <QBrush>
#include <QPen>

QColor GisToQColor(TGIS_Color _color);
TGIS_Color GisFromQColor(const QColor& _color);

class TGIS_SectionStyle
{
public:
    /// The pen and brush of one kind of shape, plain and selected.
    struct Tools
    {
        QPen Pen;
        QBrush Brush;
    };

    /// _params drawn at _ppi pixels per inch and _zoom pixels per map unit;
    /// selected shapes in _selection.
    TGIS_SectionStyle(const TGIS_ParamsSectionVector& _params, TGIS_Color _selection, double _ppi,
                      double _zoom);

    const TGIS_ParamsSectionVector& Params() const { return FParams; }
    const Tools& Area(bool _selected) const { return _selected ? FAreaSelected : FArea; }
    const Tools& Line(bool _selected) const { return _selected ? FLineSelected : FLine; }
    const Tools& Marker(bool _selected) const { return _selected ? FMarkerSelected : FMarker; }
    /// The pen of a cross marker (its strokes in the fill colour).
    const QPen& CrossPen(bool _selected) const { return _selected ? FCrossSelected : FCross; }
    /// The side of a marker in pixels (at least 1).
    double MarkerSize() const { return FMarkerSize; }

private:
    const TGIS_ParamsSectionVector& FParams;
    Tools FArea, FAreaSelected;
    Tools FLine, FLineSelected;
    Tools FMarker, FMarkerSelected;
    QPen FCross, FCrossSelected;
    double FMarkerSize = 1;
};
