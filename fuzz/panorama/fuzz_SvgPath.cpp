// SVG path text of the panorama's overlay symbols. Bad text must raise
// "Invalid path data"; a path that parses is written back as absolute moves,
// lines and curves with every digit kept, and that text must parse to the same
// elements; fitted into a rectangle it lies inside it, centred.

#include "SvgPath.h"
#include "core/Exceptions.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

QString Number(double v)
{
    return QString::number(v, 'g', 17);
}

QString Written(const QPainterPath& path)
{
    QString out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            out += QStringLiteral(" M ");
            break;
        case QPainterPath::LineToElement:
            out += QStringLiteral(" L ");
            break;
        case QPainterPath::CurveToElement:
            out += QStringLiteral(" C ");
            break;
        case QPainterPath::CurveToDataElement:
            out += QLatin1Char(',');
            break;
        }
        out += Number(e.x) + QLatin1Char(' ') + Number(e.y);
    }
    return out;
}

// The elements that draw: a move that another move follows draws nothing (a
// path closed on its move alone repeats the move before its next segment).
std::vector<QPainterPath::Element> Drawn(const QPainterPath& p)
{
    std::vector<QPainterPath::Element> out;
    for (int i = 0; i < p.elementCount(); ++i) {
        const QPainterPath::Element e = p.elementAt(i);
        if (e.isMoveTo() && !out.empty() && out.back().isMoveTo())
            out.back() = e;
        else
            out.push_back(e);
    }
    return out;
}

bool SameElements(const QPainterPath& a, const QPainterPath& b)
{
    const std::vector<QPainterPath::Element> x = Drawn(a), y = Drawn(b);
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i].type != y[i].type || x[i].x != y[i].x || x[i].y != y[i].y)
            return false;
    return true;
}

void CheckFitted(const QPainterPath& path)
{
    const QRectF b = path.boundingRect();
    const QRectF rect(-10, 5, 40, 20);
    const QPainterPath fitted = pano::FitToRect(path, rect);
    if (b.width() <= 0 || b.height() <= 0) {
        if (!SameElements(fitted, path))
            Fail("a flat path was changed by the fit");
        return;
    }
    // Symbols are drawn at sizes far from the ends of double: beyond these the
    // bounds of curves lose the digits a check of the fit needs.
    double largest = 0;
    for (int i = 0; i < path.elementCount(); ++i)
        largest = std::max({largest, std::abs(path.elementAt(i).x), std::abs(path.elementAt(i).y)});
    if (largest > 1e9 || b.width() < 1e-6 || b.height() < 1e-6)
        return;
    // The fit is a scale that keeps the shape and puts the path's bounds in
    // the middle of the rectangle, touching one pair of its sides. Held on the
    // points themselves: Qt's bounds of a curve and of its scaled copy differ
    // by more than a check can allow where control points lie far out.
    if (fitted.elementCount() != path.elementCount())
        Fail("the fit changed the elements");
    const double k = std::min(rect.width() / b.width(), rect.height() / b.height());
    const QPointF bc = b.center();
    const QPointF rc = rect.center();
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPainterPath::Element g = fitted.elementAt(i);
        const double wantX = rc.x() + k * (e.x - bc.x());
        const double wantY = rc.y() + k * (e.y - bc.y());
        const double tolX =
            1e-9 * (std::abs(k * e.x) + std::abs(k * bc.x()) + std::abs(rc.x()) + 1);
        const double tolY =
            1e-9 * (std::abs(k * e.y) + std::abs(k * bc.y()) + std::abs(rc.y()) + 1);
        if (g.type != e.type || std::abs(g.x - wantX) > tolX || std::abs(g.y - wantY) > tolY)
            Fail("the fitted path is not the path scaled into the rectangle");
    }
    const double tol = 1e-9 * rect.width();
    if (k * b.width() > rect.width() + tol || k * b.height() > rect.height() + tol)
        Fail("the fitted path leaves the rectangle");
    if (std::abs(k * b.width() - rect.width()) > tol &&
        std::abs(k * b.height() - rect.height()) > tol)
        Fail("the fitted path touches neither pair of sides");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QPainterPath path;
    try {
        path = pano::ParseSvgPath(text);
    } catch (const core::EConvertError& e) {
        if (e.Message() != QLatin1String("Invalid path data"))
            Fail("wrong message");
        return 0;
    }
    const QString written = Written(path);
    QPainterPath again;
    try {
        again = pano::ParseSvgPath(written);
    } catch (const core::EConvertError&) {
        Fail("the written path does not parse");
    }
    if (!SameElements(path, again))
        Fail("the written path parses to other elements");
    CheckFitted(path);
    return 0;
}
