/*
 * Draws one paint's shapes and images through a QPainter, mapping map coordinates to pixels with a
 * single zoom factor taken from the extent's width. The constructor takes the target coordinate
 * system and the selection colour from the viewer. DrawShape picks pens and brushes prebuilt in a
 * TGIS_SectionStyle and converts points through ToScreen, going through the layer's system when
 * Converts says so. It collects each part's pixels in the FPoints buffer, which is reused from
 * part to part and shape to shape. DrawImage maps an extent's corners to pixels and scales only
 * the visible part of the image.
 */
#include "gis/GisRenderer.h"

#include "gis/GisCS.h"
#include "gis/GisShape.h"
#include "gis/GisViewerInterface.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>

TGIS_Renderer::TGIS_Renderer(QPainter& _painter, const IGIS_Viewer* _viewer,
                             const TGIS_Extent& _extent, QSize _size, double _ppi)
    : FPainter(_painter), FViewer(_viewer), FExtent(_extent), FSize(_size), FPPI(_ppi)
{
    // The same factor serves both axes: an extent 1000 units wide on a 500-pixel target gives 0.5
    // pixels per unit. A zero-width extent falls back to 1.0 instead of dividing by zero.
    FZoom = _extent.Width() > 0 ? _size.width() / _extent.Width() : 1.0;
    // With no viewer the selection colour keeps its OrangeRed default and FTargetCS stays null, so
    // Converts returns false for every layer.
    if (_viewer) {
        FSelectionColor = _viewer->SelectionColor();
        FTargetCS = _viewer->CS();
    }
}

double TGIS_Renderer::SizeToPixels(int _size) const
{
    // The same conversion TGIS_SectionStyle uses, fed with this paint's PPI and zoom.
    return GisSizeToPixels(_size, FPPI, FZoom);
}

bool TGIS_Renderer::Converts(const TGIS_CSCoordinateSystem* _cs) const
{
    // Conversion is needed only when both systems are known, are different objects, can convert
    // and are not equivalent. The cheap pointer comparison comes before the IsSame test.
    return _cs && FTargetCS && _cs != FTargetCS && _cs->CanConvert(FTargetCS) &&
           !_cs->IsSame(FTargetCS);
}

void TGIS_Renderer::DrawMarker(const QPointF& _pt, const TGIS_SectionStyle& _style, bool _selected)
{
    const TGIS_ParamsMarker& marker = _style.Params().Marker();
    // MarkerSize is at least one pixel, so the half size h is at least 0.5.
    const double size = _style.MarkerSize();
    const double h = size / 2;
    const TGIS_SectionStyle::Tools& tools = _style.Marker(_selected);
    FPainter.setPen(tools.Pen);
    FPainter.setBrush(tools.Brush);
    const double x = _pt.x(), y = _pt.y();
    switch (marker.Style()) {
    case TGIS_MarkerStyle::Box:
        // The marker is a square of side size centred on the point: size 10 at (50,50) spans
        // 45..55 on both axes.
        FPainter.drawRect(QRectF(x - h, y - h, size, size));
        break;
    case TGIS_MarkerStyle::Circle:
        FPainter.drawEllipse(QPointF(x, y), h, h);
        break;
    case TGIS_MarkerStyle::Cross:
    case TGIS_MarkerStyle::DiagCross: {
        // Lines have no fill, so cross strokes use the separate cross pen, which is drawn in the
        // fill colour.
        FPainter.setPen(_style.CrossPen(_selected));
        if (marker.Style() == TGIS_MarkerStyle::Cross) {
            FPainter.drawLine(QPointF(x - h, y), QPointF(x + h, y));
            FPainter.drawLine(QPointF(x, y - h), QPointF(x, y + h));
        } else {
            FPainter.drawLine(QPointF(x - h, y - h), QPointF(x + h, y + h));
            FPainter.drawLine(QPointF(x - h, y + h), QPointF(x + h, y - h));
        }
        break;
    }
    // Triangles are built in the shared FPoints buffer, so no polygon is allocated per marker.
    default: {
        FPoints.clear();
        switch (marker.Style()) {
        case TGIS_MarkerStyle::TriangleUp:
            FPoints << QPointF(x, y - h) << QPointF(x + h, y + h) << QPointF(x - h, y + h);
            break;
        case TGIS_MarkerStyle::TriangleDown:
            FPoints << QPointF(x, y + h) << QPointF(x + h, y - h) << QPointF(x - h, y - h);
            break;
        case TGIS_MarkerStyle::TriangleLeft:
            FPoints << QPointF(x - h, y) << QPointF(x + h, y - h) << QPointF(x + h, y + h);
            break;
        default:
            // Every style not handled above draws a triangle with its apex to the right.
            FPoints << QPointF(x + h, y) << QPointF(x - h, y - h) << QPointF(x - h, y + h);
            break;
        }
        FPainter.drawPolygon(FPoints);
        break;
    }
    }
}

void TGIS_Renderer::PartToScreen(const TGIS_Shape& _shape, int _part,
                                 const TGIS_CSCoordinateSystem* _cs)
{
    // The buffer is sized to the part first and then written in place, one pixel position per
    // visited point. GetPartSize throws for a part index out of range.
    FPoints.resize(_shape.GetPartSize(_part));
    QPointF* out = FPoints.data();
    _shape.VisitPart2D(_part, [&](double x, double y) { *out++ = ToScreen(x, y, _cs); });
}

void TGIS_Renderer::DrawShape(const TGIS_Shape& _shape, const TGIS_SectionStyle& _style,
                              const TGIS_CSCoordinateSystem* _cs)
{
    const bool selected = _shape.IsSelected();
    const int parts = _shape.GetNumParts();
    // Points in the viewer's system when the layer's differs; as they are otherwise.
    const TGIS_CSCoordinateSystem* cs = Converts(_cs) ? _cs : nullptr;
    switch (_shape.ShapeType()) {
    case TGIS_ShapeType::Point:
    case TGIS_ShapeType::MultiPoint:
        // Every point of every part gets a marker of its own.
        for (int p = 0; p < parts; ++p)
            _shape.VisitPart2D(
                p, [&](double x, double y) { DrawMarker(ToScreen(x, y, cs), _style, selected); });
        break;
    case TGIS_ShapeType::Arc: {
        const TGIS_SectionStyle::Tools& tools = _style.Line(selected);
        FPainter.setPen(tools.Pen);
        FPainter.setBrush(tools.Brush);
        for (int p = 0; p < parts; ++p) {
            PartToScreen(_shape, p, cs);
            // Each part is a separate polyline, so the gap between two parts is never bridged.
            FPainter.drawPolyline(FPoints);
        }
        break;
    }
    case TGIS_ShapeType::Polygon:
    case TGIS_ShapeType::MultiPatch: {
        const TGIS_SectionStyle::Tools& tools = _style.Area(selected);
        FPainter.setBrush(tools.Brush);
        FPainter.setPen(tools.Pen);
        // A single ring is drawn directly. Several rings go into one path with the odd-even rule,
        // so a ring lying inside another stays unfilled as a hole. A shape with no parts draws
        // nothing.
        if (parts == 1) {
            PartToScreen(_shape, 0, cs);
            FPainter.drawPolygon(FPoints, Qt::OddEvenFill);
        } else if (parts > 1) {
            QPainterPath path;
            path.setFillRule(Qt::OddEvenFill);
            for (int p = 0; p < parts; ++p) {
                PartToScreen(_shape, p, cs);
                // Each ring is closed to its first point, so its outline is drawn all the way
                // round.
                if (!FPoints.isEmpty() && FPoints.front() != FPoints.back())
                    FPoints << FPoints.front();
                path.addPolygon(FPoints);
            }
            FPainter.drawPath(path);
        }
        break;
    }
    default:
        break;
    }
}

void TGIS_Renderer::DrawImage(const QImage& _image, const TGIS_Extent& _extent, double _opacity)
{
    // A null image or an empty extent draws nothing.
    if (_image.isNull() || _extent.IsEmpty())
        return;
    // Screen Y grows downward, so the top-left pixel comes from XMin and YMax.
    const QPointF tl = MapToScreen({_extent.XMin, _extent.YMax});
    const QPointF br = MapToScreen({_extent.XMax, _extent.YMin});
    const QRectF target(tl, br);
    FPainter.save();
    // Opacity is clamped to 0..1.
    FPainter.setOpacity(std::clamp(_opacity, 0.0, 1.0));
    FPainter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Only the visible part of a large image is scaled.
    const QRectF canvas(0, 0, FSize.width(), FSize.height());
    const QRectF visible = target.intersected(canvas);
    if (!visible.isEmpty()) {
        // Image pixels per screen pixel: a 2000-pixel-wide image over a 1000-pixel target gives sx
        // = 2. A visible part starting 100 pixels right of the target's left edge then reads from
        // source x = 200.
        const double sx = _image.width() / target.width();
        const double sy = _image.height() / target.height();
        const QRectF source((visible.left() - target.left()) * sx,
                            (visible.top() - target.top()) * sy, visible.width() * sx,
                            visible.height() * sy);
        FPainter.drawImage(visible, _image, source);
    }
    // Restoring the painter keeps the opacity and smoothing hint from reaching later drawing.
    FPainter.restore();
}
