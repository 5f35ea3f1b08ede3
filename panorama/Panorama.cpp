/*
 * Implements the panorama control: a two-sided sphere textured with a photo, viewed by a camera
 * aimed at a centre dummy whose rotation angles are the view's pitch, heading and roll.
 * TViewport3D renders and caches frames and turns mouse, wheel and touch input into signals, which
 * TCustomPanorama3D handles. A left drag feeds TPanScrollCalculations, whose notifications call
 * StartScrolling, ApplyDrag and StopScrolling, so the view follows the pointer and may then glide.
 * Autoplay is a looping CameraY animation offset by FStartY, and arrow moves are eased TAnimator
 * animations. Every path rotates through RebuildRotation and reports through DoChange.
 */
#include "Panorama.h"

#include "Animator.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTouchEvent>
#include <algorithm>
#include <cmath>

namespace {

// v - 360 x Int(v / 360), plus 360 when negative. Single precision can round a
// tiny negative result up to 360 itself, which folds to 0 to stay in [0, 360).
float Wrap360(double v)
{
    // For example, 725 becomes 5, and -30 stays -30 here and then becomes 330.
    v -= 360.0 * std::trunc(v / 360.0);
    if (v < 0)
        v += 360.0;
    const float f = static_cast<float>(v);
    return f >= 360.0f ? 0.0f : f;
}

// Nearest integer with halves to even (the default rounding mode of the FPU).
double RoundHalfEven(double v)
{
    return std::nearbyint(v);
}

double LineAngle(pano::Vec3 a, pano::Vec3 b)
{
    // 360/pi: twice the radians-to-degrees factor, as the level test expects; a
    // half-turned segment reads 360 and folds to 0 in the wrap that follows.
    double angle = std::atan2(b.y - a.y, b.x - a.x) * 114.59155902616465;
    if (angle < 0)
        angle += 360;
    return angle;
}

struct FlagGuard
{
    bool& flag;
    // Sets the flag for the guard's lifetime and clears it on every exit, exceptions included. It
    // always leaves the flag false, not at its earlier value.
    explicit FlagGuard(bool& f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
};

TShiftState ShiftOf(const QSinglePointEvent* event)
{
    TShiftState s;
    s.Keys = event->modifiers();
    const QInputDevice* device = event->device();
    // Only touchscreen devices count as touch; the event's timestamp in milliseconds becomes the
    // sample time.
    s.Touch = device && device->type() == QInputDevice::DeviceType::TouchScreen;
    s.Time = qint64(event->timestamp());
    return s;
}

// Events made without a time stamp take the scroll calculation's clock.
qint64 EventTimeOf(const TShiftState& shift)
{
    // A zero timestamp counts as absent.
    return shift.Time > 0 ? shift.Time : pano::TAniCalculations::kNow;
}

QObject* CheckPanoramaOwner(QObject* owner)
{
    // Runs inside the scroll object's base initializer, so a non-panorama owner fails with
    // EArgumentException before the object is built.
    if (!qobject_cast<TCustomPanorama3D*>(owner))
        throw core::EArgumentException(QStringLiteral("ArgumentInvalid"));
    return owner;
}

} // namespace

// ---- TViewport3D ----------------------------------------------------------------------

TViewport3D::TViewport3D(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FViewPort"));
    // Mouse tracking sends moves with no button held; the pan handlers ignore those unless a drag
    // is down. With no focus, keys stay with the panorama.
    setMouseTracking(true);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFocusPolicy(Qt::NoFocus);
}

TViewport3D::~TViewport3D() = default;

pano::TRay3D TViewport3D::Pick(double x, double y) const
{
    if (!FCamera)
        return {};
    return FCamera->Pick(x, y, width(), height());
}

bool TViewport3D::CurrentView(pano::RenderView& view, const QImage*& texture) const
{
    // Any missing piece, or a null texture, means there is nothing to draw.
    if (!FCamera || !FSphere || !FSphere->MaterialSource)
        return false;
    texture = &FSphere->MaterialSource->Texture();
    if (texture->isNull())
        return false;
    view = pano::RenderView::From(*FCamera, *FSphere);
    return true;
}

QImage TViewport3D::RenderFrame(QSize pixels) const
{
    QImage frame;
    pano::RenderView view;
    const QImage* texture = nullptr;
    // Renders off screen at the requested pixel size without touching the paint cache. With
    // nothing to draw, the result is a transparent image of that size.
    if (!CurrentView(view, texture)) {
        frame = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::transparent);
        return frame;
    }
    FRenderer.Render(view, *texture, pixels, frame);
    ++FFrames;
    return frame;
}

void TViewport3D::paintEvent(QPaintEvent*)
{
    pano::RenderView view;
    const QImage* texture = nullptr;
    if (!CurrentView(view, texture))
        return; // transparent: the panorama's fill shows
    // Works in device pixels: a 400 x 300 widget at ratio 1.5 renders 600 x 450.
    const qreal dpr = devicePixelRatioF();
    const QSize pixels(qRound(width() * dpr), qRound(height() * dpr));
    // The frame is rendered here, for exactly this view and size, before the paint
    // returns; it is reused only while nothing of view, size or photo has changed.
    const CacheKey key{view, texture->cacheKey(), pixels};
    // Renders only when no frame is kept yet or the key differs from the last render's.
    if (!FHaveFrame || !(key == FKey)) {
        FRenderer.Render(view, *texture, pixels, FFrame);
        ++FFrames;
        FKey = key;
        FHaveFrame = true;
    }
    QPainter p(this);
    p.drawImage(QRectF(rect()), FFrame);
}

void TViewport3D::mousePressEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    emit OnMouseDown(this, event->button(), ShiftOf(event), float(pos.x()), float(pos.y()));
}

void TViewport3D::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    emit OnMouseMove(this, ShiftOf(event), float(pos.x()), float(pos.y()));
}

void TViewport3D::mouseReleaseEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    emit OnMouseUp(this, event->button(), ShiftOf(event), float(pos.x()), float(pos.y()));
}

void TViewport3D::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    emit OnMouseLeave(this);
}

void TViewport3D::wheelEvent(QWheelEvent* event)
{
    const QPoint d = event->angleDelta();
    // Uses vertical wheel motion, and horizontal motion only when there is no vertical.
    const int delta = d.y() != 0 ? d.y() : d.x();
    TShiftState shift;
    shift.Keys = event->modifiers();
    bool handled = false;
    emit OnMouseWheel(this, shift, delta, handled);
    event->setAccepted(handled); // unhandled wheel events go on to the parents
}

bool TViewport3D::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        HandleTouch(static_cast<QTouchEvent*>(event));
        return true;
    default:
        return QWidget::event(event);
    }
}

// One finger drags as the left button does; two fingers make the zoom gesture,
// whose distance is the distance between them.
void TViewport3D::HandleTouch(QTouchEvent* event)
{
    event->accept();
    const auto& points = event->points();
    TShiftState shift;
    shift.Keys = event->modifiers();
    shift.Touch = true;
    shift.Time = qint64(event->timestamp());
    bool handled = false;
    const bool ending = event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel;
    // A second finger, or any event while a pinch runs, takes the gesture path. The pinch ends
    // when the event ends the touch or reports any point released.
    if (points.size() >= 2 || FPinching) {
        TGestureEventInfo info;
        info.GestureID = igiZoom;
        if (points.size() >= 2) {
            const QPointF a = points[0].position(), b = points[1].position();
            // The distance is the fingers' spacing rounded half to even, and the location is their
            // midpoint. With fewer than two points, both keep their defaults.
            info.Distance = int(RoundHalfEven(std::hypot(a.x() - b.x(), a.y() - b.y())));
            info.Location = (a + b) / 2;
        }
        bool released = ending;
        for (const auto& p : points)
            released = released || p.state() == QEventPoint::Released;
        if (!FPinching) {
            // The one-finger drag ends where that finger was last seen.
            emit OnMouseUp(this, Qt::LeftButton, shift, float(FLastTouch.x()),
                           float(FLastTouch.y()));
            // The first pinch event only sends Begin and returns, so a release reported in that
            // same event does not end the pinch.
            FPinching = true;
            info.Begin = true;
            emit OnGesture(this, info, handled);
            return;
        }
        if (released) {
            info.End = true;
            FPinching = false;
        }
        emit OnGesture(this, info, handled);
        return;
    }
    if (points.isEmpty())
        return;
    const QPointF pos = points[0].position();
    // Kept so that a later pinch can end the drag where this finger was.
    FLastTouch = pos;
    switch (event->type()) {
    case QEvent::TouchBegin:
        emit OnMouseDown(this, Qt::LeftButton, shift, float(pos.x()), float(pos.y()));
        break;
    case QEvent::TouchUpdate:
        emit OnMouseMove(this, shift, float(pos.x()), float(pos.y()));
        break;
    // TouchEnd and TouchCancel both end the drag as a left-button release.
    default:
        emit OnMouseUp(this, Qt::LeftButton, shift, float(pos.x()), float(pos.y()));
        break;
    }
}

// ---- TPanScrollCalculations -------------------------------------------------------------

TPanScrollCalculations::TPanScrollCalculations(QObject* AOwner)
    : TAniCalculations(CheckPanoramaOwner(AOwner)), FViewer(static_cast<TCustomPanorama3D*>(AOwner))
{
}

void TPanScrollCalculations::DoStart()
{
    // Notifications that arrive after the destructor has begun are dropped, because they would
    // reach a viewport and camera being torn down.
    if (FViewer->IsDestroying())
        return;
    TAniCalculations::DoStart();
    FViewer->StartScrolling();
}

void TPanScrollCalculations::DoChanged()
{
    if (FViewer->IsDestroying())
        return;
    TAniCalculations::DoChanged();
    FViewer->ApplyDrag();
}

void TPanScrollCalculations::DoStop()
{
    if (FViewer->IsDestroying())
        return;
    TAniCalculations::DoStop();
    FViewer->StopScrolling();
}

// ---- TCustomPanorama3D --------------------------------------------------------------------

TCustomPanorama3D::TCustomPanorama3D(QWidget* AOwner) : QWidget(AOwner)
{
    setFocusPolicy(Qt::StrongFocus);
    resize(sizeHint());
    FStartY = 0;
    FAutoAnimate = true;
    FFill = std::make_unique<QBrush>(QColor::fromRgba(0xFF000000), Qt::SolidPattern);
    FLastDistance = 0;

    FViewPort = new TViewport3D(this);
    // Stays hidden until BitmapChanged gets a non-null photo, so the fill shows through.
    FViewPort->hide();
    connect(FViewPort, &TViewport3D::OnMouseDown, this, &TCustomPanorama3D::ViewportMouseDown);
    connect(FViewPort, &TViewport3D::OnMouseMove, this, &TCustomPanorama3D::ViewportMouseMove);
    connect(FViewPort, &TViewport3D::OnMouseUp, this, &TCustomPanorama3D::ViewportMouseUp);
    connect(FViewPort, &TViewport3D::OnMouseLeave, this, &TCustomPanorama3D::ViewportMouseLeave);
    connect(FViewPort, &TViewport3D::OnMouseWheel, this, &TCustomPanorama3D::ViewportMouseWheel);
    connect(FViewPort, &TViewport3D::OnGesture, this, &TCustomPanorama3D::ViewportGesture);

    FSkyBox = std::make_unique<pano::TSphere3D>();
    FSkyBox->TwoSide = true;
    // A 1000-unit sphere in 32 x 24 segments, drawn on both faces and left out of hit tests.
    FSkyBox->SubdivisionsAxes = 32;
    FSkyBox->SubdivisionsHeight = 24;
    FSkyBox->Width = FSkyBox->Height = FSkyBox->Depth = 1000;
    FSkyBox->ZWrite = true;
    FSkyBox->HitTest = false;
    FSkyMat = std::make_unique<pano::TTextureMaterialSource>();
    FSkyBox->MaterialSource = FSkyMat.get();

    FCenterDummy = std::make_unique<pano::TDummy>();
    // The camera is built with the dummy, aims at it and sits 100 units back on z. An angle of
    // view of 50 reads as Zoom 50.
    FCamera = std::make_unique<pano::TCamera3D>(FCenterDummy.get());
    FCamera->SetTarget(FCenterDummy.get());
    FCamera->SetPosition({0, 0, -100});
    FCamera->SetAngleOfView(50);
    FCamera->WriteDepth = true;
    FViewPort->SetCamera(FCamera.get());
    FViewPort->SetSphere(FSkyBox.get());

    // Each settings change realigns the overlays. Both settings objects exist before the DoRealign
    // at the end of the constructor reads them.
    FRadar = std::make_unique<TPanoControlSettings>(this, TPanoPlacement::TopRight);
    FRadar->OnChange = [this](TPanoControlSettings*) { SettingsChanged(); };
    FRadarCtrl = new TPanoRadar(this);
    FController = std::make_unique<TPanoControlSettings>(this, TPanoPlacement::BottomRight);
    FController->OnChange = [this](TPanoControlSettings*) { SettingsChanged(); };
    FControllerCtrl = new TPanoController(this);

    UpdateAniCalculations();
    DoRealign();
}

TCustomPanorama3D::~TCustomPanorama3D()
{
    // Set first, so DoRealign, ViewWidth, ViewHeight, UpdateAniCalculations and the scroll
    // notifications do nothing from here on.
    FDestroying = true;
    FRotateAnimation.reset();
    // Moves still running would set properties of a control that is going away.
    const auto moves = findChildren<QPropertyAnimation*>(Qt::FindDirectChildrenOnly);
    for (QPropertyAnimation* anim : moves)
        delete anim;
    // The viewport drops its camera and sphere pointers before those objects go, and the sphere
    // drops its material before FSkyMat goes.
    FViewPort->SetCamera(nullptr);
    FViewPort->SetSphere(nullptr);
    FCamera.reset();
    FCenterDummy.reset();
    FSkyBox->MaterialSource = nullptr;
    FSkyMat.reset();
    FSkyBox.reset();
    delete FViewPort;
    FViewPort = nullptr;
    FBitmap = QImage();
    FFill.reset();
    FRadar.reset();
    FController.reset();
    FAniCalculations.reset();
}

float TCustomPanorama3D::CameraX() const
{
    // Returns zero once the destructor has released the dummy.
    return FCenterDummy ? static_cast<float>(FCenterDummy->RotationAngleX()) : 0.0f;
}

float TCustomPanorama3D::CameraY() const
{
    return FCenterDummy ? static_cast<float>(FCenterDummy->RotationAngleY()) : 0.0f;
}

float TCustomPanorama3D::CameraZ() const
{
    return FCenterDummy ? static_cast<float>(FCenterDummy->RotationAngleZ()) : 0.0f;
}

void TCustomPanorama3D::SetCameraX(float value)
{
    if (value == CameraX())
        return;
    // A pitch change rebuilds the whole rotation with the current heading, so the roll is
    // recomputed.
    RebuildRotation(CameraY(), value);
    DoChange();
}

void TCustomPanorama3D::SetCameraY(float value)
{
    // FStartY is the autoplay's start heading, and 0 otherwise. During autoplay the animated
    // 0..360 adds to it: start 120 and value 90 give 210. The sum is wrapped, so -90 sets 270.
    const float v = Wrap360(double(value) + FStartY);
    if (v == CameraY())
        return;
    RebuildRotation(v, CameraX());
    DoChange();
}

void TCustomPanorama3D::SetCameraZ(float value)
{
    if (value == CameraZ())
        return;
    FCenterDummy->SetRotationAngleZ(value);
    DoChange();
}

float TCustomPanorama3D::Zoom() const
{
    // Maps the angle of view linearly: 25 degrees is 0, 50 is 50 and 75 is 100. SetZoom inverts
    // this.
    return static_cast<float>((FCamera->AngleOfView() - 25.0) * 2.0);
}

void TCustomPanorama3D::SetZoom(float value)
{
    if (value == Zoom())
        return;
    FCamera->SetAngleOfView(double(value) * 0.5 + 25.0);
    DoChange();
}

void TCustomPanorama3D::RebuildRotation(float heading, float pitch)
{
    // Builds the rotation from zero in a fixed order: heading, then pitch, then the roll that
    // CalcRoll derives from that pose.
    FCenterDummy->ResetRotationAngle();
    FCenterDummy->SetRotationAngleZ(0);
    FCenterDummy->SetRotationAngleY(heading);
    FCenterDummy->SetRotationAngleX(pitch);
    FCenterDummy->SetRotationAngleZ(CalcRoll());
}

float TCustomPanorama3D::CalcRoll() const
{
    // Finds the dummy's origin in camera space and takes points 500 units either side of it along
    // the camera's x. It maps them back to absolute space and measures their segment with
    // LineAngle. The roll is the current Z less that angle, wrapped, and results from 359.995
    // upward, which round to 360.00, count as 0.
    const pano::Vec3 c = FCamera->AbsoluteToLocal3D(FCenterDummy->LocalToAbsolute3D({}));
    const pano::Vec3 left = FCamera->LocalToAbsolute3D({c.x - 500, c.y, c.z});
    const pano::Vec3 right = FCamera->LocalToAbsolute3D({c.x + 500, c.y, c.z});
    const double a = LineAngle(left, right);
    const float v = Wrap360(FCenterDummy->RotationAngleZ() - a);
    if (RoundHalfEven(double(v) * 100) == 36000)
        return 0;
    return v;
}

float TCustomPanorama3D::ViewWidth() const
{
    // During loading or destruction the result is 1, with no picking.
    if (FLoading || FDestroying)
        return 1;
    // Picks the corner rays and follows each as far as the top-left ray's origin lies from the
    // world origin. It converts those points into dummy space and returns their x difference
    // across the width; ViewHeight uses the y difference down the height.
    const double o = FViewPort->Pick(0, 0).Origin.Length();
    auto at = [&](double x, double y) {
        const pano::TRay3D ray = FViewPort->Pick(x, y);
        return FCenterDummy->AbsoluteToLocal3D(ray.Origin + ray.Direction * o);
    };
    return static_cast<float>(at(FViewPort->width(), 0).x - at(0, 0).x);
}

float TCustomPanorama3D::ViewHeight() const
{
    if (FLoading || FDestroying)
        return 1;
    const double o = FViewPort->Pick(0, 0).Origin.Length();
    auto at = [&](double x, double y) {
        const pano::TRay3D ray = FViewPort->Pick(x, y);
        return FCenterDummy->AbsoluteToLocal3D(ray.Origin + ray.Direction * o);
    };
    return static_cast<float>(at(0, FViewPort->height()).y - at(0, 0).y);
}

void TCustomPanorama3D::SetFill(const QBrush& value)
{
    *FFill = value;
    FillChanged();
}

void TCustomPanorama3D::FillChanged()
{
    update();
}

void TCustomPanorama3D::SetRadar(const TPanoControlSettings* value)
{
    FRadar->Assign(value);
}

void TCustomPanorama3D::SetController(const TPanoControlSettings* value)
{
    FController->Assign(value);
}

void TCustomPanorama3D::SetOpacity(float value)
{
    // Clamps the opacity to 0..1 and repaints the control and both overlays, which read it through
    // the host interface.
    FOpacity = std::clamp(value, 0.0f, 1.0f);
    update();
    FRadarCtrl->update();
    FControllerCtrl->update();
}

void TCustomPanorama3D::SettingsChanged()
{
    DoRealign();
}

QRectF TCustomPanorama3D::GetControlRect(const TPanoControlSettings* settings) const
{
    // An 800-pixel-wide control with size 72 and offsets 32 at TopRight gives left 800 - 32 - 72 =
    // 696 and top 32. Centred placements ignore the offset on the centred axis.
    const double w = width(), h = height();
    const double s = settings->Size(), ox = settings->OffsetX(), oy = settings->OffsetY();
    double left = 0, top = 0;
    switch (settings->Placement()) {
    case TPanoPlacement::TopLeft:
        left = ox;
        top = oy;
        break;
    case TPanoPlacement::TopCenter:
        left = w / 2 - s / 2;
        top = oy;
        break;
    case TPanoPlacement::TopRight:
        left = w - ox - s;
        top = oy;
        break;
    case TPanoPlacement::CenterLeft:
        left = ox;
        top = h / 2 - s / 2;
        break;
    case TPanoPlacement::CenterRight:
        left = w - ox - s;
        top = h / 2 - s / 2;
        break;
    case TPanoPlacement::BottomLeft:
        left = ox;
        top = h - s - oy;
        break;
    case TPanoPlacement::BottomCenter:
        left = w / 2 - s / 2;
        top = h - s - oy;
        break;
    case TPanoPlacement::BottomRight:
        left = w - ox - s;
        top = h - s - oy;
        break;
    }
    return {left, top, s, s};
}

void TCustomPanorama3D::DoRealign()
{
    // A re-entrant call while realigning, or any call during destruction, returns at once.
    if (FRealigning || FDestroying)
        return;
    FlagGuard running(FRealigning);
    FViewPort->setGeometry(0, 0, width(), height());
    auto place = [this](QWidget* overlay, const TPanoControlSettings* settings) {
        if (!settings->Visible()) {
            overlay->hide();
            return;
        }
        const QRectF r = GetControlRect(settings);
        // Rounds half to even: a 72-pixel TopCenter overlay on an 801-pixel width has left 364.5
        // and is placed at 364.
        overlay->setGeometry(int(RoundHalfEven(r.left())), int(RoundHalfEven(r.top())),
                             int(RoundHalfEven(r.width())), int(RoundHalfEven(r.height())));
        overlay->show();
    };
    place(FRadarCtrl, FRadar.get());
    place(FControllerCtrl, FController.get());
}

void TCustomPanorama3D::Loaded()
{
    // Clearing FLoading also lets ViewWidth and ViewHeight compute again.
    FLoading = false;
    DoRealign();
}

void TCustomPanorama3D::DoChange()
{
    // The null checks let DoChange run without a viewport or radar, as after the destructor
    // deletes the viewport.
    if (FViewPort)
        FViewPort->update();
    if (FRadarCtrl)
        FRadarCtrl->update();
    emit OnChange(this);
}

void TCustomPanorama3D::AssignBitmap(const QImage& bitmap)
{
    FBitmap = bitmap;
    BitmapChanged();
}

void TCustomPanorama3D::BitmapChanged()
{
    // A running autoplay would carry on from its old start heading and undo the
    // reset below at its next step; it starts again from the new photo's view.
    const bool wasPlaying = Playing();
    Stop();
    // Resets the view to heading 270, pitch 0, with the camera back at z = -100.
    RebuildRotation(270, 0);
    FCamera->SetPositionZ(-100);
    FCamera->SetPositionY(0);
    FCamera->SetPositionX(0);
    // Seen from inside, the sphere's wrap would mirror the photo; the flip undoes it.
    FSkyMat->SetTexture(FBitmap);
    FSkyMat->SetFlipHorizontal(true);
    const bool empty = FBitmap.isNull();
    // A null photo hides the viewport so the fill shows, and it never starts autoplay.
    FViewPort->setVisible(!empty);
    if (!empty && (FAutoAnimate || wasPlaying))
        Play();
    update();
    FViewPort->update();
    FRadarCtrl->update();
    FControllerCtrl->update();
}

void TCustomPanorama3D::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setOpacity(FOpacity);
    p.fillRect(rect(), *FFill);
}

void TCustomPanorama3D::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Both the overlay positions and the view width the radar shows depend on the size.
    DoRealign();
    DoChange();
}

void TCustomPanorama3D::keyPressEvent(QKeyEvent* event)
{
    int key = 0;
    // Space and the four arrow keys become the numeric codes that KeyDown switches on; other keys
    // give 0, which KeyDown ignores.
    switch (event->key()) {
    case Qt::Key_Space:
        key = 32;
        break;
    case Qt::Key_Left:
        key = 37;
        break;
    case Qt::Key_Up:
        key = 38;
        break;
    case Qt::Key_Right:
        key = 39;
        break;
    case Qt::Key_Down:
        key = 40;
        break;
    default:
        break;
    }
    QChar keyChar = event->text().isEmpty() ? QChar() : event->text().at(0);
    TShiftState shift;
    shift.Keys = event->modifiers();
    KeyDown(key, keyChar, shift);
    event->ignore(); // the key goes on to the parents
}

void TCustomPanorama3D::KeyDown(int& Key, QChar&, TShiftState)
{
    switch (Key) {
    case 32:
        SetPlaying(!Playing());
        break;
    case 37:
        MoveLeft();
        break;
    case 38:
        MoveUp();
        break;
    case 39:
        MoveRight();
        break;
    case 40:
        MoveDown();
        break;
    default:
        break;
    }
}

// ---- Navigation ---------------------------------------------------------------------------

void TCustomPanorama3D::UpdateAniCalculations()
{
    if (FDestroying)
        return;
    if (!FAniCalculations)
        FAniCalculations = std::make_unique<TPanScrollCalculations>(this);
    // The local struct's destructor closes the update bracket, so EndUpdate runs even if
    // InitAniCalculations throws.
    FAniCalculations->BeginUpdate();
    struct EndUpdate
    {
        TPanScrollCalculations* c;
        ~EndUpdate() { c->EndUpdate(); }
    } end{FAniCalculations.get()};
    InitAniCalculations();
}

void TCustomPanorama3D::InitAniCalculations()
{
    FAniCalculations->SetTouchTracking(true, true);
    FAniCalculations->SetAnimation(true);
    // Both axes track the pointer and a release may glide; bounds animation and auto-showing are
    // off.
    FAniCalculations->SetBoundsAnimation(false);
    FAniCalculations->SetAutoShowing(false);
}

void TCustomPanorama3D::StartScrolling()
{
    FViewPort->SetScrolling(true);
}

void TCustomPanorama3D::StopScrolling()
{
    FViewPort->SetScrolling(false);
}

void TCustomPanorama3D::ApplyDrag()
{
    FlagGuard updating(FUpdate);
    const QPointF pos = FAniCalculations->ViewportPosition();
    // Each unit of position change turns the view 0.1 degree, heading with x and pitch against y:
    // going from x 100 to 150 adds 5 degrees of heading. FDownX and FDownY then take the applied
    // position, so the next call applies only the new delta.
    const float h = Wrap360(double(CameraY()) + (pos.x() - FDownX) * 0.1);
    const float p = Wrap360(double(CameraX()) - (pos.y() - FDownY) * 0.1);
    RebuildRotation(h, p);
    FDownX = float(pos.x());
    FDownY = float(pos.y());
    DoChange();
}

void TCustomPanorama3D::ViewportMouseDown(QObject*, Qt::MouseButton Button, TShiftState Shift,
                                          float X, float Y)
{
    if (!FAniCalculations)
        return;
    // Takes focus on a click only while enabled and while the focus policy includes tab focus, as
    // StrongFocus does.
    if ((focusPolicy() & Qt::TabFocus) && isEnabled())
        setFocus(Qt::MouseFocusReason);
    Stop();
    if (Button == Qt::RightButton) {
        pano::TAnimator::StopPropertyAnimation(this, "Zoom");
        const float zoom = Zoom();
        // Right clicks cycle zoom through 50, 0 and 100: above 75 goes to 50, above 25 goes to 0,
        // and anything else goes to 100. Any running zoom animation is finished first, so this
        // reads its target.
        const float target = zoom > 75 ? 50.0f : zoom > 25 ? 0.0f : 100.0f;
        pano::TAnimator::AnimateFloat(this, "Zoom", target, 0.2, pano::TAnimationType::In,
                                      pano::TInterpolationType::Linear);
        return;
    }
    if (Button != Qt::LeftButton)
        return;
    FMouseEvents = true;
    FDown = true;
    FMove = false;
    FViewPort->setCursor(Qt::SizeAllCursor);
    // The drag origin and the scroll position both start at the press point, so ApplyDrag measures
    // its first delta from here.
    FDownX = X;
    FDownY = Y;
    FAniCalculations->SetViewportPosition({X, Y});
    // Stored before AniMouseDown, which passes it on as the sample time.
    FEventTime = EventTimeOf(Shift);
    AniMouseDown(Shift.Touch, X, Y);
}

void TCustomPanorama3D::ViewportMouseMove(QObject*, TShiftState Shift, float X, float Y)
{
    if (!FAniCalculations)
        return;
    FMouseEvents = true;
    FEventTime = EventTimeOf(Shift);
    // Moves with no drag down only update the event time.
    if (FAniCalculations->Down())
        AniMouseMove(Shift.Touch, X, Y);
}

void TCustomPanorama3D::ViewportMouseUp(QObject*, Qt::MouseButton Button, TShiftState Shift,
                                        float X, float Y)
{
    if (!FAniCalculations)
        return;
    if (FAniCalculations->Down()) {
        FMouseEvents = true;
        FEventTime = EventTimeOf(Shift);
        // Only a left release feeds the scroll calculation, but any release ends the control's own
        // down state. The cursor is reset in every case.
        if (Button == Qt::LeftButton)
            AniMouseUp(Shift.Touch, X, Y);
        FDown = false;
    }
    FViewPort->unsetCursor();
}

void TCustomPanorama3D::ViewportMouseLeave(QObject*)
{
    // Leaving mid-drag hands the drag to MouseLeave; a slow drag, or one with animation off,
    // clears Shown at once.
    if (FAniCalculations && FMouseEvents && FAniCalculations->Down()) {
        FAniCalculations->MouseLeave();
        if (FAniCalculations->LowVelocity() || !FAniCalculations->Animation())
            FAniCalculations->SetShown(false);
    }
}

void TCustomPanorama3D::ViewportMouseWheel(QObject*, TShiftState, int WheelDelta, bool&)
{
    // Wheel down or zero adds 5 to Zoom, up to 100; wheel up subtracts 5, down to 0. This handler
    // leaves handled unset.
    if (WheelDelta <= 0)
        SetZoom(std::min(Zoom() + 5, 100.0f));
    else
        SetZoom(std::max(Zoom() - 5, 0.0f));
}

void TCustomPanorama3D::ViewportGesture(QObject*, const TGestureEventInfo& EventInfo, bool&)
{
    if (EventInfo.GestureID != igiZoom)
        return;
    // Begin resets the last distance and End does nothing. An update whose spacing is not greater
    // than the last adds 2 to Zoom, and a wider one subtracts 2, within 0..100. The first update
    // after Begin compares against 0.
    if (EventInfo.Begin) {
        FLastDistance = 0;
        return;
    }
    if (EventInfo.End)
        return;
    const int d = EventInfo.Distance;
    if (d - FLastDistance <= 0)
        SetZoom(std::min(Zoom() + 2, 100.0f));
    else
        SetZoom(std::max(Zoom() - 2, 0.0f));
    FLastDistance = d;
}

void TCustomPanorama3D::AniMouseDown(bool touch, float X, float Y)
{
    // Touch drags average the release speed over the longer window.
    FAniCalculations->SetAveraging(touch);
    FAniCalculations->MouseDown(X, Y, FEventTime);
}

void TCustomPanorama3D::AniMouseMove(bool, float X, float Y)
{
    FAniCalculations->MouseMove(X, Y, FEventTime);
    if (FAniCalculations->Moved())
        FAniCalculations->SetShown(true);
}

void TCustomPanorama3D::AniMouseUp(bool, float X, float Y)
{
    FAniCalculations->MouseUp(X, Y, FEventTime);
    // After a release too slow to glide, or with animation off, Shown is cleared.
    if (FAniCalculations->LowVelocity() || !FAniCalculations->Animation())
        FAniCalculations->SetShown(false);
}

// ---- Autoplay and moves ---------------------------------------------------------------------

void TCustomPanorama3D::Play()
{
    if (Playing())
        return;
    if (!FRotateAnimation) {
        // Created once and owned here, with the control as its Qt parent. It animates CameraY from
        // 0 to 360 every 20 seconds, 18 degrees a second, without end.
        FRotateAnimation = std::make_unique<QPropertyAnimation>(this, "CameraY", this);
        FRotateAnimation->setObjectName(QStringLiteral("FRotateAnimation"));
        FRotateAnimation->setStartValue(0.0f);
        FRotateAnimation->setEndValue(360.0f);
        FRotateAnimation->setDuration(20000);
        FRotateAnimation->setLoopCount(-1);
    }
    // SetCameraY adds FStartY, so the loop's first value, 0, keeps the current heading and the
    // turn continues from it.
    FStartY = CameraY();
    FRotateAnimation->start();
}

void TCustomPanorama3D::Stop()
{
    if (!FRotateAnimation)
        return;
    FRotateAnimation->stop(); // the view stays where the animation left it
    // With FStartY back at 0, later CameraY values are absolute headings.
    FStartY = 0;
}

bool TCustomPanorama3D::Playing() const
{
    return FRotateAnimation && FRotateAnimation->state() == QAbstractAnimation::Running;
}

void TCustomPanorama3D::SetPlaying(bool value)
{
    if (value == Playing())
        return;
    if (value)
        Play();
    else
        Stop();
}

void TCustomPanorama3D::AnimateMove(const char* property, float target)
{
    pano::TAnimator::AnimateFloat(this, property, target, 1.0, pano::TAnimationType::InOut,
                                  pano::TInterpolationType::Cubic);
}

void TCustomPanorama3D::MoveLeft()
{
    // Autoplay stops first, so FStartY is 0 and the target is absolute. A move still running on
    // this property is finished at its target: two quick presses from heading 90 end at 0 and then
    // -90, which SetCameraY stores as 270.
    Stop();
    pano::TAnimator::StopPropertyAnimation(this, "CameraY");
    AnimateMove("CameraY", CameraY() - 90);
}

void TCustomPanorama3D::MoveRight()
{
    Stop();
    pano::TAnimator::StopPropertyAnimation(this, "CameraY");
    AnimateMove("CameraY", CameraY() + 90);
}

void TCustomPanorama3D::MoveUp()
{
    Stop();
    pano::TAnimator::StopPropertyAnimation(this, "CameraX");
    AnimateMove("CameraX", CameraX() + 45);
}

void TCustomPanorama3D::MoveDown()
{
    Stop();
    pano::TAnimator::StopPropertyAnimation(this, "CameraX");
    AnimateMove("CameraX", CameraX() - 45);
}

// ---- TPanorama3D --------------------------------------------------------------------------

TPanorama3D::TPanorama3D(QWidget* AOwner) : TCustomPanorama3D(AOwner) {}
