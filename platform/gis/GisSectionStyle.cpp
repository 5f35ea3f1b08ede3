/*
 * Turns a vector section's area, line and marker parameters into Qt pens and brushes once, in a
 * plain and a selected version each. Sizes become pixels through GisSizeToPixels at the paint's
 * PPI and zoom. Clear styles and fully transparent outline colours become NoPen or NoBrush.
 * Everything else maps its pattern or dash style through BrushOf and PenOf.
 */
#include "gis/GisSectionStyle.h"

#include <algorithm>

QColor GisToQColor(TGIS_Color _color)
{
    // TGIS_Color's channels are read one by one, so the result does not depend on how TGIS_Color
    // packs them.
    return QColor(_color.R(), _color.G(), _color.B(), _color.A());
}

TGIS_Color GisFromQColor(const QColor& _color)
{
    return TGIS_Color::FromARGB(_color.alpha(), _color.red(), _color.green(), _color.blue());
}

namespace {

Qt::BrushStyle BrushOf(TGIS_BrushStyle s)
{
    switch (s) {
    case TGIS_BrushStyle::Solid:
        return Qt::SolidPattern;
    case TGIS_BrushStyle::Clear:
        return Qt::NoBrush;
    case TGIS_BrushStyle::Horizontal:
        return Qt::HorPattern;
    case TGIS_BrushStyle::Vertical:
        return Qt::VerPattern;
    case TGIS_BrushStyle::FDiagonal:
        return Qt::FDiagPattern;
    case TGIS_BrushStyle::BDiagonal:
        return Qt::BDiagPattern;
    case TGIS_BrushStyle::Cross:
        return Qt::CrossPattern;
    case TGIS_BrushStyle::DiagCross:
        return Qt::DiagCrossPattern;
    }
    // A value outside the cases above draws solid.
    return Qt::SolidPattern;
}

Qt::PenStyle PenOf(TGIS_PenStyle s)
{
    switch (s) {
    case TGIS_PenStyle::Solid:
        return Qt::SolidLine;
    case TGIS_PenStyle::Dash:
        return Qt::DashLine;
    case TGIS_PenStyle::Dot:
        return Qt::DotLine;
    case TGIS_PenStyle::DashDot:
        return Qt::DashDotLine;
    case TGIS_PenStyle::DashDotDot:
        return Qt::DashDotDotLine;
    case TGIS_PenStyle::Clear:
        return Qt::NoPen;
    }
    return Qt::SolidLine;
}

// Widths under one pixel draw as one-pixel (cosmetic) lines.
QPen MakePen(TGIS_Color color, double width, TGIS_PenStyle style)
{
    // A fully transparent outline is dropped entirely instead of being stroked invisibly.
    if (style == TGIS_PenStyle::Clear || color.A() == 0)
        return QPen(Qt::NoPen);
    QPen pen(GisToQColor(color));
    pen.setStyle(PenOf(style));
    // Qt draws width 0 as a one-pixel cosmetic line at any scale: 0.6 becomes 0, while 1.5 stays
    // 1.5.
    pen.setWidthF(width < 1.0 ? 0.0 : width);
    return pen;
}

QBrush MakeBrush(TGIS_Color color, TGIS_BrushStyle pattern)
{
    return pattern == TGIS_BrushStyle::Clear ? QBrush(Qt::NoBrush)
                                             : QBrush(GisToQColor(color), BrushOf(pattern));
}

} // namespace

TGIS_SectionStyle::TGIS_SectionStyle(const TGIS_ParamsSectionVector& _params, TGIS_Color _selection,
                                     double _ppi, double _zoom)
    : FParams(_params)
{
    // Every size below uses the same conversion the renderer applies to drawing parameters.
    auto pixels = [&](int size) { return GisSizeToPixels(size, _ppi, _zoom); };

    const TGIS_ParamsArea& a = _params.Area();
    FArea = {MakePen(a.OutlineColor(), pixels(a.OutlineWidth()), a.OutlineStyle()),
             MakeBrush(a.Color(), a.Pattern())};
    // A selected area fills even in a layer of outlines: a thin line in
    // another colour does not tell the pick from the shapes around it.
    FAreaSelected = {MakePen(_selection, pixels(a.OutlineWidth()), a.OutlineStyle()),
                     a.Pattern() == TGIS_BrushStyle::Clear ? QBrush(GisToQColor(_selection))
                                                           : MakeBrush(_selection, a.Pattern())};

    const TGIS_ParamsLine& l = _params.Line();
    // Lines never fill, in either state.
    FLine = {MakePen(l.Color(), pixels(l.Width()), l.Style()), QBrush(Qt::NoBrush)};
    FLineSelected = {MakePen(_selection, pixels(l.Width()), l.Style()), QBrush(Qt::NoBrush)};

    const TGIS_ParamsMarker& m = _params.Marker();
    // The marker side never drops below one pixel, so a marker never vanishes at small zooms.
    FMarkerSize = std::max(1.0, pixels(m.Size()));
    FMarker = {MakePen(m.OutlineColor(), pixels(m.OutlineWidth()), m.OutlineStyle()),
               MakeBrush(m.Color(), m.Pattern())};
    // Unlike an area, a selected marker with a clear pattern stays unfilled; only its outline
    // takes the selection colour.
    FMarkerSelected = {MakePen(_selection, pixels(m.OutlineWidth()), m.OutlineStyle()),
                       MakeBrush(_selection, m.Pattern())};
    // Cross strokes are a fifth of the marker side, at least one pixel: a 20-pixel marker gets
    // 4-pixel strokes, a 3-pixel one gets 1.
    auto cross = [&](TGIS_Color fill) {
        QPen pen(GisToQColor(fill));
        pen.setWidthF(std::max(1.0, FMarkerSize / 5));
        return pen;
    };
    FCross = cross(m.Color());
    FCrossSelected = cross(_selection);
}
