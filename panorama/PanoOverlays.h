#pragma once

// The panorama's overlays: the radar (where the view looks and how wide it is),
// the controller (a pad with four arrows and play/pause), the settings that place
// each, and the placements.

#include "core/Exceptions.h"

#include <QPainterPath>
#include <QRectF>
#include <QWidget>
#include <functional>

class TCustomPanorama3D;

/// What the overlays read from the panorama control and how they steer it. The
/// control implements it; the overlays know no more of it than this.
class IPanoOverlayHost
{
public:
    /// The widget the overlays sit on.
    virtual QWidget* OverlayParent() = 0;
    /// Opacity of the control's painting, 0 to 1.
    virtual float Opacity() const = 0;
    /// The heading the view looks at, degrees.
    virtual float CameraY() const = 0;
    /// The horizontal view angle, degrees.
    virtual float ViewWidth() const = 0;
    virtual bool Playing() const = 0;
    virtual void SetPlaying(bool value) = 0;
    virtual void MoveLeft() = 0;
    virtual void MoveRight() = 0;
    virtual void MoveUp() = 0;
    virtual void MoveDown() = 0;

protected:
    ~IPanoOverlayHost() = default;
};

enum class TPanoPlacement
{
    TopLeft,
    TopCenter,
    TopRight,
    CenterLeft,
    CenterRight,
    BottomLeft,
    BottomCenter,
    BottomRight
};

/// Base of objects that copy their state from another (Assign).
class TPersistent
{
public:
    virtual ~TPersistent();
    /// Copies Source into this object; the base raises the assignment error.
    virtual void Assign(const TPersistent* Source);
    virtual QString ClassName() const { return QStringLiteral("TPersistent"); }

protected:
    virtual void AssignTo(TPersistent* Dest) const;
    [[noreturn]] void AssignError(const TPersistent* Source) const;
};

/// Where one overlay sits, how large it is and whether it shows.
class TPanoControlSettings : public TPersistent
{
public:
    TPanoControlSettings(TCustomPanorama3D* APanorama, TPanoPlacement ADefaultPlacement);

    void Assign(const TPersistent* Source) override;
    QString ClassName() const override { return QStringLiteral("TPanoControlSettings"); }

    TPanoPlacement Placement() const { return FPlacement; }
    void SetPlacement(TPanoPlacement value);
    /// The placement is stored with the control only when it differs from its default.
    bool PlacementStored() const { return FPlacement != FDefault; }
    TPanoPlacement DefaultPlacement() const { return FDefault; }
    int OffsetX() const { return FOffsetX; }
    void SetOffsetX(int value);
    int OffsetY() const { return FOffsetY; }
    void SetOffsetY(int value);
    int Size() const { return FSize; }
    void SetSize(int value);
    bool Visible() const { return FVisible; }
    void SetVisible(bool value);
    TCustomPanorama3D* Panorama() const { return FPanorama; }

    std::function<void(TPanoControlSettings* Sender)> OnChange;

protected:
    virtual void Changed();

private:
    TCustomPanorama3D* FPanorama;
    TPanoPlacement FDefault;
    TPanoPlacement FPlacement;
    int FOffsetX = 32;
    int FOffsetY = 32;
    int FSize = 72;
    bool FVisible = true;
};

/// Scales a colour's alpha by an opacity.
QColor MakeColor(QRgb color, double opacity);

/// The radar overlay: a disc with the standpoint and a white wedge for the view.
class TPanoRadar : public QWidget
{
    Q_OBJECT

public:
    /// Sits on APanorama's overlay parent.
    explicit TPanoRadar(IPanoOverlayHost* APanorama);
    IPanoOverlayHost* Panorama() const { return FPanorama; }
    bool Locked = true;
    bool Stored = false;

    /// The wedge's start angle on screen (degrees clockwise from the +x axis) for a
    /// heading and a view width; the sweep is the view width.
    static double WedgeStart(double heading, double viewWidth);
    /// The wedge for a control of the given width.
    static QPainterPath WedgePath(const QRectF& rect, double heading, double viewWidth);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IPanoOverlayHost* FPanorama;
};

/// The controller overlay: arrows that move the view and a play/pause button.
class TPanoController : public QWidget
{
    Q_OBJECT

public:
    /// Sits on APanorama's overlay parent.
    explicit TPanoController(IPanoOverlayHost* APanorama);
    IPanoOverlayHost* Panorama() const { return FPanorama; }
    bool Locked = true;
    bool Stored = false;
    bool IsHot() const { return FIsHot; }

    /// Region 0 up, 1 down, 2 left, 3 right, 4 play/pause.
    QRectF GetRegionRect(int region) const;
    /// The region whose rectangle, inflated by 5 pixels, holds the point; -1 for none.
    int RegionAt(QPointF point) const;

    /// The symbols' path text.
    static const QString& SymbolPath(int region, bool playing);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    IPanoOverlayHost* FPanorama;
    bool FIsHot = false;
};
