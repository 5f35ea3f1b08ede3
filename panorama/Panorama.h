#pragma once

// The 360-degree panorama control: an equirectangular photo on the inside of a
// sphere, seen from a camera that turns with a pivot at the sphere's centre; drag,
// wheel, pinch, keys and autoplay move the view; a radar and a controller may sit
// above it.
//
// Photo convention: heading 0 looks at the photo's centre column, and the heading
// grows clockwise seen from above (to the right), so heading 90 looks at the
// column three quarters across and heading 270 (the view a new photo opens with)
// at the column a quarter across. The photo is seen unmirrored from inside:
// what lies right of the view's centre comes from columns right of the looked-at
// one. Pitch grows upward.

#include "AniCalculations.h"
#include "PanoOverlays.h"
#include "Renderer.h"
#include "Scene.h"
#include "core/Exceptions.h"

#include <QBrush>
#include <QImage>
#include <QWidget>
#include <memory>

class QPropertyAnimation;
class QTouchEvent;

class TCustomPanorama3D;

/// The keyboard and pointer state of an input event.
struct TShiftState
{
    Qt::KeyboardModifiers Keys;
    bool Touch = false; ///< the event comes from a touch screen
    qint64 Time = 0;    ///< the event's time stamp in ms; 0 when it has none
};

/// Interactive gesture ids and flags of a gesture event.
constexpr int igiZoom = 259;
struct TGestureEventInfo
{
    int GestureID = 0;
    bool Begin = false;
    bool End = false;
    int Distance = 0; ///< the distance between the two fingers, pixels
    QPointF Location;
};

/// The viewport that renders the panorama's scene; a child control of the panorama.
/// It forwards its pointer, wheel and gesture input to the panorama's handlers.
class TViewport3D : public QWidget
{
    Q_OBJECT

public:
    explicit TViewport3D(QWidget* parent);
    ~TViewport3D() override;

    pano::TCamera3D* Camera() const { return FCamera; }
    void SetCamera(pano::TCamera3D* camera) { FCamera = camera; }
    pano::TSphere3D* Sphere() const { return FSphere; }
    void SetSphere(pano::TSphere3D* sphere) { FSphere = sphere; }
    bool UsingDesignCamera = false;
    bool Locked = true;
    bool Stored = false;
    bool HitTest = true;
    QColor Color = Qt::transparent;

    /// The ray through a point of this viewport, in absolute coordinates.
    pano::TRay3D Pick(double x, double y) const;

    /// This viewport is the one that scrolls (a kinetic drag is under way).
    bool Scrolling() const { return FScrolling; }
    void SetScrolling(bool on) { FScrolling = on; }

    /// Renders the current view at the given pixel size.
    QImage RenderFrame(QSize pixels) const;
    /// Frames rendered since creation (a paint of an unchanged view renders none).
    int FramesRendered() const { return FFrames; }
    /// The frame painted last, kept for the next paint.
    const QImage& LastFrame() const { return FFrame; }
    pano::SphereRenderer& Renderer() { return FRenderer; }

signals:
    void OnMouseDown(QObject* Sender, Qt::MouseButton Button, TShiftState Shift, float X, float Y);
    void OnMouseMove(QObject* Sender, TShiftState Shift, float X, float Y);
    void OnMouseUp(QObject* Sender, Qt::MouseButton Button, TShiftState Shift, float X, float Y);
    void OnMouseLeave(QObject* Sender);
    void OnMouseWheel(QObject* Sender, TShiftState Shift, int WheelDelta, bool& Handled);
    void OnGesture(QObject* Sender, const TGestureEventInfo& EventInfo, bool& Handled);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct CacheKey
    {
        pano::RenderView view;
        qint64 texture = 0;
        QSize size;
        friend bool operator==(const CacheKey&, const CacheKey&) = default;
    };
    bool CurrentView(pano::RenderView& view, const QImage*& texture) const;
    void HandleTouch(QTouchEvent* event);

    pano::TCamera3D* FCamera = nullptr;
    pano::TSphere3D* FSphere = nullptr;
    mutable pano::SphereRenderer FRenderer;
    mutable QImage FFrame;
    mutable CacheKey FKey;
    mutable bool FHaveFrame = false;
    mutable int FFrames = 0;
    bool FScrolling = false;
    bool FPinching = false;
    QPointF FLastTouch;
};

/// The kinetic drag of the panorama: turns scroll movement into view turns.
class TPanScrollCalculations : public pano::TAniCalculations
{
    Q_OBJECT

public:
    /// Raises core::EArgumentException "ArgumentInvalid" unless AOwner is a panorama control.
    explicit TPanScrollCalculations(QObject* AOwner);
    TCustomPanorama3D* Viewer() const { return FViewer; }

protected:
    void DoStart() override;
    void DoChanged() override;
    void DoStop() override;

private:
    TCustomPanorama3D* FViewer;
};

/// The panorama control with its scene, view model, photo and layout.
class TCustomPanorama3D : public QWidget, public IPanoOverlayHost
{
    Q_OBJECT
    Q_PROPERTY(float CameraX READ CameraX WRITE SetCameraX)
    Q_PROPERTY(float CameraY READ CameraY WRITE SetCameraY)
    Q_PROPERTY(float CameraZ READ CameraZ WRITE SetCameraZ)
    Q_PROPERTY(float Zoom READ Zoom WRITE SetZoom)
    Q_PROPERTY(bool Playing READ Playing WRITE SetPlaying)
    Q_PROPERTY(bool AutoAnimate READ AutoAnimate WRITE SetAutoAnimate)
    Q_PROPERTY(float ViewWidth READ ViewWidth)
    Q_PROPERTY(float ViewHeight READ ViewHeight)

public:
    explicit TCustomPanorama3D(QWidget* AOwner = nullptr);
    ~TCustomPanorama3D() override;

    float CameraX() const;
    void SetCameraX(float value);
    float CameraY() const override;
    void SetCameraY(float value);
    float CameraZ() const;
    void SetCameraZ(float value);
    float Zoom() const;
    void SetZoom(float value);
    bool Playing() const override;
    void SetPlaying(bool value) override;
    float ViewWidth() const override;
    float ViewHeight() const;
    bool AutoAnimate() const { return FAutoAnimate; }
    void SetAutoAnimate(bool value) { FAutoAnimate = value; }
    const QBrush& Fill() const { return *FFill; }
    void SetFill(const QBrush& value);
    TPanoControlSettings* Radar() const { return FRadar.get(); }
    void SetRadar(const TPanoControlSettings* value);
    TPanoControlSettings* Controller() const { return FController.get(); }
    void SetController(const TPanoControlSettings* value);
    /// Opacity of the control's painting, 0 to 1; the overlays paint with it too.
    float Opacity() const override { return FOpacity; }
    void SetOpacity(float value);

    void Play();
    void Stop();
    void MoveLeft() override;
    void MoveRight() override;
    void MoveUp() override;
    void MoveDown() override;
    QWidget* OverlayParent() override { return this; }

    /// The rectangle an overlay with these settings takes in the control.
    QRectF GetControlRect(const TPanoControlSettings* settings) const;

    /// The control is being set up from stored properties; Loaded ends it.
    void BeginLoading() { FLoading = true; }
    virtual void Loaded();
    bool IsLoading() const { return FLoading; }
    bool IsDestroying() const { return FDestroying; }

    QSize sizeHint() const override { return {200, 200}; }

    // Viewport input handlers.
    void ViewportMouseDown(QObject* Sender, Qt::MouseButton Button, TShiftState Shift, float X,
                           float Y);
    void ViewportMouseMove(QObject* Sender, TShiftState Shift, float X, float Y);
    void ViewportMouseUp(QObject* Sender, Qt::MouseButton Button, TShiftState Shift, float X,
                         float Y);
    void ViewportMouseLeave(QObject* Sender);
    void ViewportMouseWheel(QObject* Sender, TShiftState Shift, int WheelDelta, bool& Handled);
    void ViewportGesture(QObject* Sender, const TGestureEventInfo& EventInfo, bool& Handled);
    /// Key handling: Space toggles autoplay, the arrows move; never consumes the key.
    virtual void KeyDown(int& Key, QChar& KeyChar, TShiftState Shift);

    // Scene access (for the overlays, the window that saves the view and tests).
    TViewport3D* ViewPort() const { return FViewPort; }
    pano::TCamera3D* Camera() const { return FCamera.get(); }
    pano::TDummy* CenterDummy() const { return FCenterDummy.get(); }
    pano::TSphere3D* SkyBox() const { return FSkyBox.get(); }
    pano::TTextureMaterialSource* SkyMat() const { return FSkyMat.get(); }
    TPanoRadar* RadarControl() const { return FRadarCtrl; }
    TPanoController* ControllerControl() const { return FControllerCtrl; }
    TPanScrollCalculations* AniCalculations() const { return FAniCalculations.get(); }
    QPropertyAnimation* RotateAnimation() const { return FRotateAnimation.get(); }
    const QImage& BitmapImage() const { return FBitmap; }

signals:
    /// The view changed.
    void OnChange(QObject* Sender);

protected:
    virtual void AniMouseDown(bool touch, float X, float Y);
    virtual void AniMouseMove(bool touch, float X, float Y);
    virtual void AniMouseUp(bool touch, float X, float Y);
    virtual void DoChange();
    virtual void DoRealign();

    /// Stores a copy of the photo and runs BitmapChanged.
    void AssignBitmap(const QImage& bitmap);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class TPanScrollCalculations;
    void BitmapChanged();
    void FillChanged();
    void SettingsChanged();
    void RebuildRotation(float heading, float pitch);
    float CalcRoll() const;
    void UpdateAniCalculations();
    void InitAniCalculations();
    void StartScrolling();
    void StopScrolling();
    void ApplyDrag();
    void AnimateMove(const char* property, float target);

    bool FAutoAnimate = true;
    std::unique_ptr<QBrush> FFill;
    bool FDown = false;
    float FDownX = 0;
    float FDownY = 0;
    float FStartY = 0;
    int FLastDistance = 0;
    bool FMove = false;
    bool FMouseEvents = false;
    bool FUpdate = false;
    // The time of the pointer event being handled, for the kinetic scroll.
    qint64 FEventTime = pano::TAniCalculations::kNow;
    TViewport3D* FViewPort = nullptr; // child widget
    std::unique_ptr<pano::TCamera3D> FCamera;
    std::unique_ptr<pano::TSphere3D> FSkyBox;
    std::unique_ptr<pano::TTextureMaterialSource> FSkyMat;
    QImage FBitmap;
    TPanoRadar* FRadarCtrl = nullptr; // child widget
    std::unique_ptr<TPanoControlSettings> FRadar;
    TPanoController* FControllerCtrl = nullptr; // child widget
    std::unique_ptr<TPanoControlSettings> FController;
    std::unique_ptr<pano::TDummy> FCenterDummy;
    std::unique_ptr<QPropertyAnimation> FRotateAnimation;
    std::unique_ptr<TPanScrollCalculations> FAniCalculations;
    float FOpacity = 1;
    bool FLoading = false;
    bool FDestroying = false;
    bool FRealigning = false;
};

/// The panorama control as placed in windows: adds the photo property.
class TPanorama3D : public TCustomPanorama3D
{
    Q_OBJECT
    Q_PROPERTY(QImage Bitmap READ Bitmap WRITE SetBitmap)

public:
    explicit TPanorama3D(QWidget* AOwner = nullptr);
    const QImage& Bitmap() const { return BitmapImage(); }
    /// Copies the photo (shared pixels, no deep copy) and resets the view to it.
    void SetBitmap(const QImage& value) { AssignBitmap(value); }
};
