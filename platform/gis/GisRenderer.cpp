#include "gis/GisRenderer.h"

#include "gis/GisCS.h"
#include "gis/GisShape.h"
#include "gis/GisViewerInterface.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>

QColor GisToQColor(TGIS_Color _color)
{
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
    if (style == TGIS_PenStyle::Clear || color.A() == 0)
        return QPen(Qt::NoPen);
    QPen pen(GisToQColor(color));
    pen.setStyle(PenOf(style));
    pen.setWidthF(width < 1.0 ? 0.0 : width);
    return pen;
}

} // namespace

TGIS_Renderer::TGIS_Renderer(QPainter& _painter, const IGIS_Viewer* _viewer,
                             const TGIS_Extent& _extent, QSize _size, double _ppi)
    : FPainter(_painter), FViewer(_viewer), FExtent(_extent), FSize(_size), FPPI(_ppi)
{
    FZoom = _extent.Width() > 0 ? _size.width() / _extent.Width() : 1.0;
    if (_viewer) {
        FSelectionColor = _viewer->SelectionColor();
        FTargetCS = _viewer->CS();
    }
}

double TGIS_Renderer::SizeToPixels(int _size) const
{
    return GisSizeToPixels(_size, FPPI, FZoom);
}

QPointF TGIS_Renderer::ToScreen(const TGIS_Point3D& _ptg, const TGIS_CSCoordinateSystem* _cs) const
{
    if (_cs && FTargetCS && _cs != FTargetCS && _cs->CanConvert(FTargetCS) &&
        !_cs->IsSame(FTargetCS)) {
        TGIS_Point p = _cs->ToCS(FTargetCS, {_ptg.X, _ptg.Y});
        return MapToScreen(p);
    }
    return MapToScreen({_ptg.X, _ptg.Y});
}

void TGIS_Renderer::DrawMarker(const QPointF& _pt, const TGIS_ParamsMarker& _marker, bool _selected)
{
    const double size = std::max(1.0, SizeToPixels(_marker.Size()));
    const double h = size / 2;
    const TGIS_Color fill = _selected ? FSelectionColor : _marker.Color();
    FPainter.setPen(MakePen(_selected ? FSelectionColor : _marker.OutlineColor(),
                            SizeToPixels(_marker.OutlineWidth()), _marker.OutlineStyle()));
    FPainter.setBrush(_marker.Pattern() == TGIS_BrushStyle::Clear
                          ? QBrush(Qt::NoBrush)
                          : QBrush(GisToQColor(fill), BrushOf(_marker.Pattern())));
    const double x = _pt.x(), y = _pt.y();
    switch (_marker.Style()) {
    case TGIS_MarkerStyle::Box:
        FPainter.drawRect(QRectF(x - h, y - h, size, size));
        break;
    case TGIS_MarkerStyle::Circle:
        FPainter.drawEllipse(QPointF(x, y), h, h);
        break;
    case TGIS_MarkerStyle::Cross:
    case TGIS_MarkerStyle::DiagCross: {
        QPen pen(GisToQColor(fill));
        pen.setWidthF(std::max(1.0, size / 5));
        FPainter.setPen(pen);
        if (_marker.Style() == TGIS_MarkerStyle::Cross) {
            FPainter.drawLine(QPointF(x - h, y), QPointF(x + h, y));
            FPainter.drawLine(QPointF(x, y - h), QPointF(x, y + h));
        } else {
            FPainter.drawLine(QPointF(x - h, y - h), QPointF(x + h, y + h));
            FPainter.drawLine(QPointF(x - h, y + h), QPointF(x + h, y - h));
        }
        break;
    }
    default: {
        QPolygonF tri;
        switch (_marker.Style()) {
        case TGIS_MarkerStyle::TriangleUp:
            tri << QPointF(x, y - h) << QPointF(x + h, y + h) << QPointF(x - h, y + h);
            break;
        case TGIS_MarkerStyle::TriangleDown:
            tri << QPointF(x, y + h) << QPointF(x + h, y - h) << QPointF(x - h, y - h);
            break;
        case TGIS_MarkerStyle::TriangleLeft:
            tri << QPointF(x - h, y) << QPointF(x + h, y - h) << QPointF(x + h, y + h);
            break;
        default:
            tri << QPointF(x + h, y) << QPointF(x - h, y - h) << QPointF(x - h, y + h);
            break;
        }
        FPainter.drawPolygon(tri);
        break;
    }
    }
}

void TGIS_Renderer::DrawShape(const TGIS_Shape& _shape, const TGIS_ParamsSectionVector& _params,
                              const TGIS_CSCoordinateSystem* _cs)
{
    const bool selected = _shape.IsSelected();
    const int parts = _shape.GetNumParts();
    switch (_shape.ShapeType()) {
    case TGIS_ShapeType::Point:
    case TGIS_ShapeType::MultiPoint: {
        const TGIS_ParamsMarker& m = _params.Marker();
        for (int p = 0; p < parts; ++p)
            for (int i = 0; i < _shape.GetPartSize(p); ++i)
                DrawMarker(ToScreen(_shape.GetPoint3D(p, i), _cs), m, selected);
        break;
    }
    case TGIS_ShapeType::Arc: {
        const TGIS_ParamsLine& l = _params.Line();
        FPainter.setPen(
            MakePen(selected ? FSelectionColor : l.Color(), SizeToPixels(l.Width()), l.Style()));
        FPainter.setBrush(Qt::NoBrush);
        for (int p = 0; p < parts; ++p) {
            const int n = _shape.GetPartSize(p);
            QPolygonF line;
            line.reserve(n);
            for (int i = 0; i < n; ++i)
                line << ToScreen(_shape.GetPoint3D(p, i), _cs);
            FPainter.drawPolyline(line);
        }
        break;
    }
    case TGIS_ShapeType::Polygon:
    case TGIS_ShapeType::MultiPatch: {
        const TGIS_ParamsArea& a = _params.Area();
        const TGIS_Color fill = selected ? FSelectionColor : a.Color();
        // A selected area fills even in a layer of outlines: a thin line in
        // another colour does not tell the pick from the shapes around it.
        if (selected && a.Pattern() == TGIS_BrushStyle::Clear)
            FPainter.setBrush(QBrush(GisToQColor(fill)));
        else
            FPainter.setBrush(a.Pattern() == TGIS_BrushStyle::Clear
                                  ? QBrush(Qt::NoBrush)
                                  : QBrush(GisToQColor(fill), BrushOf(a.Pattern())));
        FPainter.setPen(MakePen(selected ? FSelectionColor : a.OutlineColor(),
                                SizeToPixels(a.OutlineWidth()), a.OutlineStyle()));
        if (parts == 1) {
            const int n = _shape.GetPartSize(0);
            QPolygonF poly;
            poly.reserve(n);
            for (int i = 0; i < n; ++i)
                poly << ToScreen(_shape.GetPoint3D(0, i), _cs);
            FPainter.drawPolygon(poly, Qt::OddEvenFill);
        } else if (parts > 1) {
            QPainterPath path;
            path.setFillRule(Qt::OddEvenFill);
            for (int p = 0; p < parts; ++p) {
                const int n = _shape.GetPartSize(p);
                QPolygonF ring;
                ring.reserve(n + 1);
                for (int i = 0; i < n; ++i)
                    ring << ToScreen(_shape.GetPoint3D(p, i), _cs);
                if (!ring.isEmpty() && ring.front() != ring.back())
                    ring << ring.front();
                path.addPolygon(ring);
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
    if (_image.isNull() || _extent.IsEmpty())
        return;
    const QPointF tl = MapToScreen({_extent.XMin, _extent.YMax});
    const QPointF br = MapToScreen({_extent.XMax, _extent.YMin});
    const QRectF target(tl, br);
    FPainter.save();
    FPainter.setOpacity(std::clamp(_opacity, 0.0, 1.0));
    FPainter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Only the visible part of a large image is scaled.
    const QRectF canvas(0, 0, FSize.width(), FSize.height());
    const QRectF visible = target.intersected(canvas);
    if (!visible.isEmpty()) {
        const double sx = _image.width() / target.width();
        const double sy = _image.height() / target.height();
        const QRectF source((visible.left() - target.left()) * sx,
                            (visible.top() - target.top()) * sy, visible.width() * sx,
                            visible.height() * sy);
        FPainter.drawImage(visible, _image, source);
    }
    FPainter.restore();
}
