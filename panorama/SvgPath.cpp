/*
 * Turns SVG path text into a QPainterPath. Reader walks the text with one cursor, skipping spaces
 * and commas before each token, and throws core::EConvertError on any malformed number, flag or
 * command. ParseSvgPath keeps the current point, the subpath start and the last control point, and
 * pulls each command's operands from the Reader. Arcs are converted from endpoint form to a centre
 * and an angle range, then emitted as cubics of at most a quarter turn each. FitToRect scales a
 * finished path uniformly and centres it.
 */
#include "SvgPath.h"

#include "core/Exceptions.h"

#include <QTransform>
#include <cmath>
#include <numbers>

namespace pano {

namespace {

class Reader
{
public:
    // Only a reference to the text is kept, so the string must outlive the Reader.
    explicit Reader(const QString& s) : FText(s) {}

    void SkipSeparators()
    {
        while (FPos < FText.size() && (FText[FPos].isSpace() || FText[FPos] == u','))
            ++FPos;
    }
    bool AtEnd()
    {
        SkipSeparators();
        return FPos >= FText.size();
    }
    bool AtNumber()
    {
        SkipSeparators();
        if (FPos >= FText.size())
            return false;
        const QChar c = FText[FPos];
        // A number may begin with a sign or a dot, so ".5" and "-.5" qualify, and a letter is
        // taken as a command.
        return c.isDigit() || c == u'-' || c == u'+' || c == u'.';
    }
    QChar Command()
    {
        SkipSeparators();
        // Callers reach this only after AtEnd returned false, so a character is there. Any
        // non-number character is returned, and unknown ones are rejected later by the command
        // switch.
        return FText[FPos++];
    }
    double Number()
    {
        if (!AtNumber())
            Fail();
        const qsizetype start = FPos;
        if (FText[FPos] == u'-' || FText[FPos] == u'+')
            ++FPos;
        // The mantissa is digits with at most one dot. A second dot ends the number, so "0.5.5"
        // reads as 0.5 followed by .5.
        bool digits = false, dot = false;
        while (FPos < FText.size()) {
            const QChar c = FText[FPos];
            if (c.isDigit()) {
                digits = true;
            } else if (c == u'.' && !dot) {
                dot = true;
            } else {
                break;
            }
            ++FPos;
        }
        // An exponent is consumed only when a digit follows the "e" and its optional sign.
        // Otherwise the "e" stays unread and later fails as a command.
        if (digits && FPos < FText.size() && (FText[FPos] == u'e' || FText[FPos] == u'E')) {
            qsizetype p = FPos + 1;
            if (p < FText.size() && (FText[p] == u'-' || FText[p] == u'+'))
                ++p;
            if (p < FText.size() && FText[p].isDigit()) {
                while (p < FText.size() && FText[p].isDigit())
                    ++p;
                FPos = p;
            }
        }
        // A lone sign or dot has no digits and fails.
        if (!digits)
            Fail();
        // Only ASCII digits, sign, "." and exponent reach here: the C locale reading is exact.
        bool ok = false;
        const double v = FText.mid(start, FPos - start).toDouble(&ok);
        // Overflow such as "1e999" is refused rather than turned into infinity.
        if (!ok || !std::isfinite(v))
            Fail();
        return v;
    }
    bool Flag()
    {
        SkipSeparators();
        // Each flag is one character, so "11" reads as two flags.
        if (FPos < FText.size() && (FText[FPos] == u'0' || FText[FPos] == u'1'))
            return FText[FPos++] == u'1';
        Fail();
    }
    [[noreturn]] static void Fail()
    {
        throw core::EConvertError(QStringLiteral("Invalid path data"));
    }

private:
    const QString& FText;
    qsizetype FPos = 0;
};

// An elliptical arc from the current point to end, in endpoint form, as cubic curves.
void ArcTo(QPainterPath& path, QPointF from, double rx, double ry, double angle, bool large,
           bool sweep, QPointF to)
{
    // A zero-length arc draws nothing, and a zero radius draws a straight line instead.
    if (from == to)
        return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return;
    }
    const double phi = angle * std::numbers::pi / 180.0;
    const double cp = std::cos(phi), sp = std::sin(phi);
    const double dx = (from.x() - to.x()) / 2, dy = (from.y() - to.y()) / 2;
    // (x1, y1) is the start point measured from the chord's midpoint, rotated into the ellipse's
    // axes.
    const double x1 = cp * dx + sp * dy, y1 = -sp * dx + cp * dy;
    // Radii too small to reach the end are scaled up; the ratios are taken
    // before they are squared, so that tiny radii do not vanish to zero.
    const double scale = std::hypot(x1 / rx, y1 / ry);
    if (scale > 1) {
        rx *= scale;
        ry *= scale;
    }
    // num / den is the squared distance factor from the chord's midpoint to the centre. It is
    // clamped at zero because radii scaled up to just reach the end can leave num slightly
    // negative through rounding.
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    double k = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
    // Equal large-arc and sweep flags put the centre on the side given by the negative root.
    if (large == sweep)
        k = -k;
    const double cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
    const double cx = cp * cx1 - sp * cy1 + (from.x() + to.x()) / 2;
    const double cy = sp * cx1 + cp * cy1 + (from.y() + to.y()) / 2;
    auto vecAngle = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double t1 = vecAngle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    // dt is the angle swept from start to end around the centre. The next lines force it positive
    // when sweep is set and negative when it is clear.
    double dt = vecAngle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    if (!sweep && dt > 0)
        dt -= 2 * std::numbers::pi;
    else if (sweep && dt < 0)
        dt += 2 * std::numbers::pi;
    // Radii that scaling takes past the largest double leave no centre to turn
    // about: such an arc is drawn as its chord, as one of zero radius is.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(t1) || !std::isfinite(dt)) {
        path.lineTo(to);
        return;
    }
    // Each cubic covers at most a quarter turn, so a half circle takes 2 segments and a full turn
    // at most 4.
    const int segments = static_cast<int>(std::ceil(std::abs(dt) / (std::numbers::pi / 2)));
    const double step = dt / segments;
    // This is the handle length factor for a cubic that follows a circular arc of angle step. A
    // quarter turn gives 4/3 * tan(pi/8), about 0.5523 times the tangent.
    const double alpha = 4.0 / 3.0 * std::tan(step / 4);
    auto point = [&](double t, double& px, double& py, double& tx, double& ty) {
        const double ct = std::cos(t), st = std::sin(t);
        px = cx + rx * ct * cp - ry * st * sp;
        py = cy + rx * ct * sp + ry * st * cp;
        // The tangent is the derivative of the point with respect to t, so handle lengths scale
        // with the radii.
        tx = -rx * st * cp - ry * ct * sp;
        ty = -rx * st * sp + ry * ct * cp;
    };
    double t = t1;
    for (int i = 0; i < segments; ++i) {
        double ax, ay, atx, aty, bx, by, btx, bty;
        point(t, ax, ay, atx, aty);
        point(t + step, bx, by, btx, bty);
        // The last segment ends exactly at the requested point, so rounding leaves no gap before
        // the next command.
        const QPointF end = i == segments - 1 ? to : QPointF(bx, by);
        path.cubicTo(ax + alpha * atx, ay + alpha * aty, bx - alpha * btx, by - alpha * bty,
                     end.x(), end.y());
        t += step;
    }
}

} // namespace

QPainterPath ParseSvgPath(const QString& data)
{
    QPainterPath path;
    Reader r(data);
    QPointF cur, start, lastCtrl;
    QChar prev;
    QChar cmd;
    while (!r.AtEnd()) {
        // A number where a command is expected repeats the previous command. Numbers with no
        // previous command, or after a close, fail.
        if (!r.AtNumber()) {
            cmd = r.Command();
        } else if (cmd.isNull() || cmd == u'Z' || cmd == u'z') {
            Reader::Fail();
        }
        const bool rel = cmd.isLower();
        const QChar c = cmd.toUpper();
        // Every operand of a relative command is offset from the point where the command starts,
        // so a relative C's two control points and end share one base.
        const QPointF base = rel ? cur : QPointF();
        auto pt = [&] {
            const double x = r.Number();
            const double y = r.Number();
            return QPointF(x, y) + base;
        };
        switch (c.unicode()) {
        case 'M':
            cur = start = pt();
            path.moveTo(cur);
            // After a moveto, further coordinate pairs become lines with the same relativity.
            cmd = rel ? QChar(u'l') : QChar(u'L'); // later pairs are lines
            break;
        case 'L':
            cur = pt();
            path.lineTo(cur);
            break;
        case 'H':
            cur.setX(r.Number() + (rel ? cur.x() : 0));
            path.lineTo(cur);
            break;
        case 'V':
            cur.setY(r.Number() + (rel ? cur.y() : 0));
            path.lineTo(cur);
            break;
        case 'C': {
            const QPointF c1 = pt(), c2 = pt(), e = pt();
            path.cubicTo(c1, c2, e);
            lastCtrl = c2;
            cur = e;
            break;
        }
        case 'S': {
            const QChar p = prev.toUpper();
            // After a C or S, the first control point reflects the last second control point about
            // the current point. For example, cur (10, 10) and lastCtrl (6, 8) give (14, 12).
            // After any other command it is the current point itself.
            const QPointF c1 = (p == u'C' || p == u'S') ? 2 * cur - lastCtrl : cur;
            const QPointF c2 = pt(), e = pt();
            path.cubicTo(c1, c2, e);
            lastCtrl = c2;
            cur = e;
            break;
        }
        case 'Q': {
            const QPointF c1 = pt(), e = pt();
            path.quadTo(c1, e);
            lastCtrl = c1;
            cur = e;
            break;
        }
        case 'T': {
            const QChar p = prev.toUpper();
            // As for S, the control point is reflected only after a Q or T.
            const QPointF c1 = (p == u'Q' || p == u'T') ? 2 * cur - lastCtrl : cur;
            const QPointF e = pt();
            path.quadTo(c1, e);
            lastCtrl = c1;
            cur = e;
            break;
        }
        case 'A': {
            const double rx = r.Number(), ry = r.Number(), angle = r.Number();
            const bool large = r.Flag(), sweep = r.Flag();
            const QPointF e = pt();
            // The radii, angle and flags are never offset; only the end point is relative.
            ArcTo(path, cur, rx, ry, angle, large, sweep, e);
            cur = e;
            break;
        }
        case 'Z':
            path.closeSubpath();
            // After a close the current point returns to the subpath start, so a following
            // relative command is based there.
            cur = start;
            break;
        default:
            Reader::Fail();
        }
        // M is recorded as itself rather than as the L that cmd became, so an S or T right after a
        // moveto does not reflect.
        prev = c == u'M' ? QChar(u'M') : cmd;
    }
    return path;
}

QPainterPath FitToRect(const QPainterPath& path, const QRectF& rect)
{
    const QRectF b = path.boundingRect();
    // A path with no width or no height, such as a horizontal line, or an empty rectangle, returns
    // the path unchanged.
    if (b.width() <= 0 || b.height() <= 0 || rect.isEmpty())
        return path;
    // The smaller ratio makes both sides fit. For example, a 10 x 20 path in a 100 x 100 rectangle
    // scales by 5.
    const double k = std::min(rect.width() / b.width(), rect.height() / b.height());
    QTransform t;
    // The transforms move the path's centre to the origin, scale it, then move it to the
    // rectangle's centre.
    t.translate(rect.center().x(), rect.center().y());
    t.scale(k, k);
    t.translate(-b.center().x(), -b.center().y());
    return t.map(path);
}

} // namespace pano
