/*
 * Implements the overlays and their settings. Assign on a TPersistent hands the copy to the
 * source's AssignTo, and the base AssignTo raises the conversion error, so only classes that
 * recognise each other copy. Each TPanoControlSettings setter ignores an unchanged value, clamps
 * the new one and reports through OnChange. The radar paints a disc with a wedge built from the
 * host's heading and view width. The controller paints five symbols in fixed regions, hit-tests
 * presses against them and calls the host's move and play methods.
 */
#include "PanoOverlays.h"

#include "SvgPath.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

// ---- TPersistent ------------------------------------------------------------

TPersistent::~TPersistent() = default;

void TPersistent::Assign(const TPersistent* Source)
{
    if (Source)
        Source->AssignTo(this);
    else
        AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) const
{
    Dest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* Source) const
{
    // The message names both classes: a plain TPersistent given to a TPanoControlSettings reads
    // "Cannot assign a TPersistent to a TPanoControlSettings".
    const QString source = Source ? Source->ClassName() : QStringLiteral("nil");
    throw core::EConvertError(
        QStringLiteral("Cannot assign a %1 to a %2").arg(source, ClassName()));
}

// ---- TPanoControlSettings -------------------------------------------------------

TPanoControlSettings::TPanoControlSettings(TCustomPanorama3D* APanorama,
                                           TPanoPlacement ADefaultPlacement)
    : FPanorama(APanorama), FDefault(ADefaultPlacement), FPlacement(ADefaultPlacement)
{
}

void TPanoControlSettings::Assign(const TPersistent* Source)
{
    // Copies every field, the default placement included, so PlacementStored agrees with the
    // source. OnChange is neither copied nor called, so this copy does not realign the overlays.
    if (const auto* s = dynamic_cast<const TPanoControlSettings*>(Source)) {
        FDefault = s->FDefault;
        FPlacement = s->FPlacement;
        FOffsetX = s->FOffsetX;
        FOffsetY = s->FOffsetY;
        FSize = s->FSize;
        FVisible = s->FVisible;
        return;
    }
    // Any other source, or null, goes through the base, which ends in the assignment error unless
    // the source's AssignTo handles it.
    TPersistent::Assign(Source);
}

void TPanoControlSettings::SetPlacement(TPanoPlacement value)
{
    if (value == FPlacement)
        return;
    FPlacement = value;
    Changed();
}

void TPanoControlSettings::SetOffsetX(int value)
{
    if (value == FOffsetX)
        return;
    // A negative offset is stored as 0.
    FOffsetX = std::max(value, 0);
    Changed();
}

void TPanoControlSettings::SetOffsetY(int value)
{
    if (value == FOffsetY)
        return;
    FOffsetY = std::max(value, 0);
    Changed();
}

void TPanoControlSettings::SetSize(int value)
{
    if (value == FSize)
        return;
    // Sizes below 48 become 48: SetSize(20) stores 48.
    FSize = std::max(value, 48);
    Changed();
}

void TPanoControlSettings::SetVisible(bool value)
{
    if (value == FVisible)
        return;
    FVisible = value;
    Changed();
}

void TPanoControlSettings::Changed()
{
    // With no handler set there is no notification; the panorama sets one on each of its two
    // settings objects.
    if (OnChange)
        OnChange(this);
}

QColor MakeColor(QRgb color, double opacity)
{
    QColor c = QColor::fromRgba(color);
    // The colour's own alpha is multiplied, not replaced, and the product is kept within 0 to 1.
    // An opaque colour at 0.5 gets alpha 0.5; one with alpha 0.5 at 0.5 gets 0.25.
    c.setAlphaF(static_cast<float>(std::clamp(c.alphaF() * opacity, 0.0, 1.0)));
    return c;
}

// ---- TPanoRadar ---------------------------------------------------------------------

TPanoRadar::TPanoRadar(IPanoOverlayHost* APanorama)
    : QWidget(APanorama->OverlayParent()), FPanorama(APanorama)
{
    setObjectName(QStringLiteral("FRadarCtrl"));
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

double TPanoRadar::WedgeStart(double heading, double viewWidth)
{
    // Heading 0 with a 60-degree view gives 0 - 30 - 90 = -120, moved to 240; heading 270 gives
    // 150. Only one 360 is ever added.
    double a = heading - viewWidth / 2 - 90;
    if (a < 0)
        a += 360;
    return a;
}

QPainterPath TPanoRadar::WedgePath(const QRectF& rect, double heading, double viewWidth)
{
    // Screen angles run clockwise from +x; QPainterPath's run counter-clockwise.
    const QPointF c = rect.center();
    // The wedge is a ring sector between radius 6 and half the width less 6: for a 72-pixel radar,
    // between 6 and 30.
    const double outer = rect.width() / 2 - 6;
    const double inner = 6;
    const double a = WedgeStart(heading, viewWidth);
    QPainterPath path;
    const QRectF outerRect(c.x() - outer, c.y() - outer, 2 * outer, 2 * outer);
    const QRectF innerRect(c.x() - inner, c.y() - inner, 2 * inner, 2 * inner);
    // Traces the outer arc across the view width, returns along the inner arc the other way, and
    // closes, which gives one filled sector.
    path.arcMoveTo(outerRect, -a);
    path.arcTo(outerRect, -a, -viewWidth);
    path.arcTo(innerRect, -(a + viewWidth), viewWidth);
    path.closeSubpath();
    return path;
}

void TPanoRadar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(FPanorama->Opacity());
    const QRectF r = rect();
    const QPointF c = r.center();
    const double w = r.width();
    p.setPen(Qt::NoPen);
    // Paints in this order: a half-transparent black disc, a white dot of radius 4, a white
    // 2-pixel ring 3 pixels inside the edge, then the white wedge. The host's opacity applies to
    // all of them.
    p.setBrush(MakeColor(0xFF000000, 0.5));
    p.drawEllipse(r);
    p.setBrush(QColor::fromRgba(0xFFFFFFFF));
    p.drawEllipse(c, 4.0, 4.0);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgba(0xFFFFFFFF), 2, Qt::SolidLine));
    p.drawEllipse(c, w / 2 - 3, w / 2 - 3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xFFFFFFFF));
    p.drawPath(WedgePath(r, FPanorama->CameraY(), FPanorama->ViewWidth()));
}

// ---- TPanoController ------------------------------------------------------------------

namespace {

// Chevrons 108.042 x 63.007 (63.007 x 108.042 sideways) with rounded ends; a
// play disc of diameter 166 and a pause disc of 166.286, their marks cut out.
const QString kSymbols[6] = {
    QStringLiteral("M 2.637 47.642 L 47.658 2.635 A 9 9 0 0 1 60.384 2.635 L 105.405 47.642 "
                   "A 9 9 0 0 1 92.679 60.372 L 54.021 21.726 L 15.363 60.372 "
                   "A 9 9 0 0 1 2.637 47.642 Z"),
    QStringLiteral("M 2.637 15.365 L 47.658 60.372 A 9 9 0 0 0 60.384 60.372 L 105.405 15.365 "
                   "A 9 9 0 0 0 92.679 2.635 L 54.021 41.281 L 15.363 2.635 "
                   "A 9 9 0 0 0 2.637 15.365 Z"),
    QStringLiteral("M 47.642 2.637 L 2.635 47.658 A 9 9 0 0 0 2.635 60.384 L 47.642 105.405 "
                   "A 9 9 0 0 0 60.372 92.679 L 21.726 54.021 L 60.372 15.363 "
                   "A 9 9 0 0 0 47.642 2.637 Z"),
    QStringLiteral("M 15.365 2.637 L 60.372 47.658 A 9 9 0 0 1 60.372 60.384 L 15.365 105.405 "
                   "A 9 9 0 0 1 2.635 92.679 L 41.281 54.021 L 2.635 15.363 "
                   "A 9 9 0 0 1 15.365 2.637 Z"),
    // play
    QStringLiteral("M 0 83 A 83 83 0 1 1 166 83 A 83 83 0 1 1 0 83 Z "
                   "M 64 57 L 64 109 Q 64 116 70.058 112.493 L 114.942 86.507 "
                   "Q 121 83 114.942 79.493 L 70.058 53.507 Q 64 50 64 57 Z"),
    // pause
    QStringLiteral("M 0 83.143 A 83.143 83.143 0 1 1 166.286 83.143 "
                   "A 83.143 83.143 0 1 1 0 83.143 Z "
                   "M 66 48 A 8 8 0 0 0 58 56 L 58 110.286 A 8 8 0 0 0 66 118.286 "
                   "A 8 8 0 0 0 74 110.286 L 74 56 A 8 8 0 0 0 66 48 Z "
                   "M 100.286 48 A 8 8 0 0 0 92.286 56 L 92.286 110.286 "
                   "A 8 8 0 0 0 100.286 118.286 A 8 8 0 0 0 108.286 110.286 "
                   "L 108.286 56 A 8 8 0 0 0 100.286 48 Z"),
};

} // namespace

TPanoController::TPanoController(IPanoOverlayHost* APanorama)
    : QWidget(APanorama->OverlayParent()), FPanorama(APanorama)
{
    setObjectName(QStringLiteral("FControllerCtrl"));
    setFocusPolicy(Qt::NoFocus); // no tab stop, no focus; Qt grabs the mouse while pressed
    setAttribute(Qt::WA_Hover);
}

const QString& TPanoController::SymbolPath(int region, bool playing)
{
    // Region 4 shows play while stopped and pause while playing. Other regions are clamped to
    // 0..3, so a negative region gets region 0's path.
    if (region == 4)
        return kSymbols[playing ? 5 : 4];
    return kSymbols[std::clamp(region, 0, 3)];
}

QRectF TPanoController::GetRegionRect(int region) const
{
    const QRectF r = rect();
    const QPointF c = r.center();
    // Positions scale with the half-width a. Arrows are squares of half-side 0.25a centred 0.7a
    // from the middle; play/pause is a square of half-side 0.35a in the middle. For a 72-pixel
    // pad, a is 36: the up square is 18 wide and centred 25.2 above the centre, and play/pause is
    // 25.2 wide.
    const double a = r.width() / 2;
    QPointF centre = c;
    switch (region) {
    case 0:
        centre.ry() -= 0.7 * a;
        break;
    case 1:
        centre.ry() += 0.7 * a;
        break;
    case 2:
        centre.rx() -= 0.7 * a;
        break;
    case 3:
        centre.rx() += 0.7 * a;
        break;
    default:
        break;
    }
    const double half = (region == 4 ? 0.35 : 0.25) * a;
    return {centre.x() - half, centre.y() - half, 2 * half, 2 * half};
}

int TPanoController::RegionAt(QPointF point) const
{
    // Tries regions in order 0 to 4; the first whose rectangle, grown by 5 pixels each way, holds
    // the point wins.
    for (int i = 0; i <= 4; ++i)
        if (GetRegionRect(i).adjusted(-5, -5, 5, 5).contains(point))
            return i;
    return -1;
}

void TPanoController::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(FPanorama->Opacity());
    p.setPen(Qt::NoPen);
    p.setBrush(MakeColor(0xFFFFFFFF, FIsHot ? 0.8 : 0.5));
    p.drawEllipse(QRectF(rect()));
    p.setBrush(QColor::fromRgba(0xFF000000));
    for (int i = 0; i <= 4; ++i) {
        // Each symbol's path text is parsed and scaled into its region on every paint. Odd-even
        // filling turns the inner subpaths of the play and pause discs into holes.
        QPainterPath path = pano::FitToRect(pano::ParseSvgPath(SymbolPath(i, FPanorama->Playing())),
                                            GetRegionRect(i));
        path.setFillRule(Qt::OddEvenFill);
        p.drawPath(path);
    }
}

void TPanoController::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    event->accept(); // keep the press here: the pad grabs the mouse while a button is held
    // Only the left button acts, though presses of other buttons are still accepted.
    if (event->button() != Qt::LeftButton)
        return;
    switch (RegionAt(event->position())) {
    case 0:
        FPanorama->MoveUp();
        break;
    case 1:
        FPanorama->MoveDown();
        break;
    case 2:
        FPanorama->MoveLeft();
        break;
    case 3:
        FPanorama->MoveRight();
        break;
    case 4:
        FPanorama->SetPlaying(!FPanorama->Playing());
        break;
    default:
        break;
    }
    // Repaints so that the play/pause symbol follows the new state.
    update();
}

void TPanoController::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    FIsHot = true;
    update();
}

void TPanoController::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    FIsHot = false;
    update();
}
