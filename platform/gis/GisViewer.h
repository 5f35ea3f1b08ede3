#pragma once

// TGIS_Viewer: the non-visual map viewer: the owned layer list in drawing order
// (index 0 at the bottom), the coordinate system, the view (centre and zoom in
// pixels per map unit over a canvas), locating shapes, painting into an image,
// the busy display and the layer hierarchy. The map control TGIS_ViewerWnd is a
// viewer shown in a widget; without one a viewer paints headless into images of
// the canvas size it is given.
//
// Opening and saving projects (Open, OpenEx, ReadConfig, WriteConfig, RereadConfig,
// AddHierarchy, SaveProject) are defined by the configuration units.

#include "core/StringList.h"
#include "gis/GisCS.h"
#include "gis/GisFramePool.h"
#include "gis/GisHierarchy.h"
#include "gis/GisLayer.h"
#include "gis/GisTypes.h"
#include "gis/GisViewerInterface.h"

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TGIS_Shape;
class TGIS_ConfigAbstract;
class TGIS_Renderer;
class TGIS_Viewer;

/// Reader of foreign project formats. None is built in: the pack reads its own
/// project files through the configuration units; readers of other formats
/// register here.
class TGIS_ImportProject
{
public:
    using Reader = std::function<bool(TGIS_Viewer& _viewer, const QString& _path)>;
    using Test = std::function<bool(const QString& _path)>;

    explicit TGIS_ImportProject(TGIS_Viewer& _viewer) : FViewer(_viewer) {}
    /// Whether a registered reader takes the path.
    bool IsSupported(const QString& _path) const;
    /// Fills the viewer with the first reader that takes the path; false when none.
    bool Import(const QString& _path);
    static void RegisterReader(Test _test, Reader _reader);

private:
    TGIS_Viewer& FViewer;
};

/// Busy display events: Prepare (a caption), Shake (position of end, may ask to
/// stop), Release.
using TGIS_BusyPrepareEvent = std::function<void(void* _sender, const QString& _caption)>;
using TGIS_BusyShakeEvent =
    std::function<void(void* _sender, qint64 _pos, qint64 _end, bool& _abort)>;
using TGIS_BusyReleaseEvent = std::function<void(void* _sender)>;

class TGIS_Viewer : public IGIS_ViewerParent, public IGIS_Viewer
{
public:
    TGIS_Viewer();
    ~TGIS_Viewer() override;
    TGIS_Viewer(const TGIS_Viewer&) = delete;
    TGIS_Viewer& operator=(const TGIS_Viewer&) = delete;

    // ---- layers ----
    /// The layers in drawing order, index 0 at the bottom. The viewer owns them.
    const TGIS_LayerList& Items() const override { return FItems; }
    /// Takes the layer over, puts it on top and opens it. A layer without a name gets
    /// the file name of its path (made unique). Raises EGIS_Exception when another
    /// layer has the same name (ignoring case); the layer is then freed. When opening
    /// fails the layer is removed, freed and the error passes on. The first layer of
    /// an empty viewer without a coordinate system gives the viewer its system, and
    /// the view shows the full extent.
    TGIS_Layer* Add(std::unique_ptr<TGIS_Layer> _layer);
    /// The layer of that name (ignoring case); null when none.
    TGIS_Layer* Get(const QString& _name) const override;
    /// Removes and frees a layer by name; nothing when absent.
    void Delete(const QString& _name);
    bool IsEmpty() const { return FItems.IsEmpty(); }
    /// Removes and frees every layer and the project file; clears the hierarchy, the
    /// coordinate system and the view; restores the colour and incremental-paint
    /// setting a project changed.
    void Close();

    // ---- coordinate system ----
    /// May be null (no system).
    const TGIS_CSCoordinateSystem* CS() const override { return FCS; }
    /// Sets the system; the visible extent is converted into it and every layer's
    /// projected extent is recalculated.
    void SetCS(const TGIS_CSCoordinateSystem* _value);

    // ---- view ----
    /// Pixels per map unit.
    double Zoom() const override { return FZoom; }
    /// Keeps the centre.
    void SetZoom(double _value);
    /// Multiplies the zoom keeping the map point under window point (x, y) in place.
    void ZoomBy(double _factor, int _x, int _y);
    TGIS_Point Center() const { return FCenter; }
    void SetCenter(const TGIS_Point& _value);
    /// Moves the view by a number of pixels (positive dx shows what lies to the right).
    void MoveViewportBy(double _dx, double _dy);
    /// The map area the canvas shows.
    TGIS_Extent VisibleExtent() const override;
    /// Shows _value whole, centred (the zoom fits the tighter axis).
    void SetVisibleExtent(const TGIS_Extent& _value);
    /// The same extent without rotation (the viewer does not rotate).
    TGIS_Extent UnrotatedExtent(const TGIS_Extent& _extent) const override { return _extent; }
    /// Union of the layers' projected extents.
    TGIS_Extent Extent() const;
    /// Shows the extent of all layers.
    void FullExtent();
    /// A map point from a window point in whole pixels.
    TGIS_Point ScreenToMap(const QPoint& _pt) const override;
    TGIS_Point ScreenToMapF(double _x, double _y) const;
    /// The window pixel of a map point (halves rounded to even).
    QPoint MapToScreen(const TGIS_Point& _ptg) const override;
    QPointF MapToScreenF(const TGIS_Point& _ptg) const override;
    /// Map units per pixel converted to a scale (1:n) at the control's resolution.
    double ScaleAsFloat() const override;

    /// The shape nearest to _ptg (viewer's system) within _prec map units over the
    /// active vector layers, from the top layer down; only a strictly nearer shape
    /// replaces the one found. Null while painting or when none is near.
    TGIS_Shape* Locate(const TGIS_Point& _ptg, double _prec) override;

    // ---- modes and map settings ----
    TGIS_ViewerMode Mode() const { return FMode; }
    void SetMode(TGIS_ViewerMode _value) { FMode = _value; }
    /// The mouse button the current mode uses (left by default).
    Qt::MouseButton ModeMouseButton() const { return FModeMouseButton; }
    void SetModeMouseButton(Qt::MouseButton _value) { FModeMouseButton = _value; }
    /// Background colour (white).
    TGIS_Color Color() const { return FColor; }
    void SetColor(TGIS_Color _value);
    TGIS_Color SelectionColor() const override { return FSelectionColor; }
    void SetSelectionColor(TGIS_Color _value);
    /// Show each layer as soon as it is painted.
    bool IncrementalPaint() const { return FIncrementalPaint; }
    void SetIncrementalPaint(bool _value) { FIncrementalPaint = _value; }
    /// While a paint takes longer, show what is painted every so many milliseconds
    /// (0: never).
    int ProgressiveUpdate() const { return FProgressiveUpdate; }
    void SetProgressiveUpdate(int _value) { FProgressiveUpdate = _value; }
    /// Milliseconds to wait after a change before painting (0: paint at once).
    int DelayedUpdate() const { return FDelayedUpdate; }
    void SetDelayedUpdate(int _value) { FDelayedUpdate = _value; }
    /// When the canvas is resized: keep the zoom (true) or the visible extent.
    bool KeepScale() const { return FKeepScale; }
    void SetKeepScale(bool _value) { FKeepScale = _value; }
    /// Paint at the device's pixel density.
    bool HighResolution() const { return FHighResolution; }
    void SetHighResolution(bool _value) { FHighResolution = _value; }

    // ---- painting ----
    bool InPaint() const override { return FInPaint; }
    /// False when the viewer cannot be changed now (a paint is under way).
    bool SynchronizePaint(bool _interrupt) override;
    /// Paints the map of the visible extent into an image of the canvas size (times
    /// _pixelRatio) at _ppi: background, then every active visible layer bottom up.
    /// Layers with CachedPaint reuse their last drawing while nothing changed.
    /// Later paints draw into the image's memory again once every copy of it is
    /// gone (a copy painted into is a copy of its own).
    QImage PaintToImage(double _pixelRatio = 1.0);
    /// Paints into any painter over _size pixels (the map is made in an image
    /// first, and that is drawn).
    void PaintTo(QPainter& _painter, QSize _size, double _ppi);
    /// Marks every layer for repainting and asks the control to repaint.
    void InvalidateWholeMap() override;
    /// Asks the control to repaint (layers that did not change are reused).
    void Invalidate() override;
    /// Suspend and resume repainting (pairs).
    void Lock();
    void Unlock();
    bool IsLocked() const { return FLockCount > 0; }
    /// A number that changes when the layers, their drawing or the view change.
    qint64 ChangeHash() const;
    quint64 OperatorActions() const override { return FOperatorActions; }
    /// Counts an act of the operator on the map (the control calls it for its input).
    void NoteOperatorAction() { ++FOperatorActions; }
    /// The layers that failed to draw in the last paint, each as "name: message";
    /// empty after a paint where every layer drew.
    const QStringList& PaintErrors() const { return FPaintErrors; }
    /// Fired at the end of every paint of the layers (PaintErrors tells how it went).
    std::function<void(TGIS_Viewer* _sender)> OnPaintDone;

    // ---- canvas ----
    /// The control that shows the viewer (this viewer itself when headless).
    IGIS_ViewerParent* ViewerParent() override { return this; }
    int ControlCanvasWidth() const override { return FCanvasSize.width(); }
    int ControlCanvasHeight() const override { return FCanvasSize.height(); }
    void ControlRepaint() override {}
    /// Canvas size of a headless viewer (the control sets it from its size).
    void SetCanvasSize(QSize _size);
    QSize CanvasSize() const { return FCanvasSize; }

    // ---- busy display ----
    void BusyPrepare(void* _sender, const QString& _caption) override;
    void BusyShake(void* _sender, qint64 _pos, qint64 _end, bool& _abort) override;
    void BusyRelease(void* _sender) override;
    /// Caption of the running busy phase; empty when none.
    QString BusyCaption() const { return FBusyCaption; }
    TGIS_BusyPrepareEvent OnBusyPrepare;
    TGIS_BusyShakeEvent OnBusyShake;
    TGIS_BusyReleaseEvent OnBusyRelease;
    /// Fired when a project is about to be opened.
    std::function<void(TGIS_Viewer* _sender)> OnProjectOpen;

    // ---- hierarchy, project ----
    TGIS_HierarchyManager& Hierarchy() override { return FHierarchy; }
    const TGIS_HierarchyManager& Hierarchy() const override { return FHierarchy; }
    core::TStringList& CustomData() { return FCustomData; }
    /// The open project's configuration (owned); null when none.
    TGIS_ConfigAbstract* ProjectFile() const override { return FProjectFile.get(); }
    void SetProjectFile(std::unique_ptr<TGIS_ConfigAbstract> _value);
    QString ProjectName() const { return FProjectName; }
    void SetProjectName(const QString& _value) { FProjectName = _value; }
    bool IsModified() const { return FIsModified; }

    // ---- project open and save (defined by the configuration units) ----
    void Open(const QString& _path);
    void Open(const QString& _path, bool _strict);
    /// Closes the current project and opens _path: a project read from
    /// _configFile when that is a project configuration (the viewer owns it from
    /// the call on), else _path as a single layer. Strict opens raise one
    /// EGIS_Exception "0083 ..." listing the layers that could not be opened.
    void OpenEx(TGIS_ConfigAbstract* _configFile, const QString& _path);
    void OpenEx(TGIS_ConfigAbstract* _configFile, const QString& _path, bool _strict);
    void ReadConfig();
    void WriteConfig();
    void RereadConfig();
    /// Rebuilds the hierarchy from the project file and lists the other layers.
    void AddHierarchy();
    /// Writes the open project (layer list, viewer keys, layer keys, groups) and saves.
    void SaveProject();
    void SaveProjectAs(const QString& _path);

protected:
    /// Repaint request after a change (honours Lock).
    void Changed();
    struct LayerCache;
    /// Paints the layers into _frame through _renderer, whose painter paints
    /// _frame (its background already filled). Returns the cache of the bottom
    /// layer that is to keep the frame as its drawing once the painter has
    /// ended (KeepBottom), or null.
    LayerCache* PaintLayers(TGIS_Renderer& _renderer, QImage& _frame, double _pixelRatio);

    // State that project opening reads and sets.
    TGIS_LayerList FItems;
    const TGIS_CSCoordinateSystem* FCS = nullptr;
    TGIS_HierarchyManager FHierarchy;
    core::TStringList FCustomData;
    std::unique_ptr<TGIS_ConfigAbstract> FProjectFile;
    QString FProjectName;
    bool FIsModified = false;
    bool bUpgradable = true;
    bool bUponOpen = false;
    qint64 iLastHash = 0;
    TGIS_Color oldColor = TGIS_Color::White;
    /// What a project's viewer keys replaced, restored by Close.
    struct OldProperties
    {
        bool Valid = false;
        TGIS_Color Color = TGIS_Color::White;
        bool IncrementalPaint = false;
    } oldProperties;

    TGIS_Point FCenter;
    double FZoom = 0;
    QSize FCanvasSize{0, 0};
    TGIS_ViewerMode FMode = TGIS_ViewerMode::Select;
    Qt::MouseButton FModeMouseButton = Qt::LeftButton;
    TGIS_Color FColor = TGIS_Color::White;
    TGIS_Color FSelectionColor = TGIS_Color::OrangeRed;
    bool FIncrementalPaint = false;
    int FProgressiveUpdate = 2500;
    int FDelayedUpdate = 0;
    bool FKeepScale = false;
    bool FHighResolution = true;
    bool FInPaint = false;
    int FLockCount = 0;
    int FBusyLevel = 0;
    QString FBusyCaption;
    quint64 FViewSerial = 1;
    quint64 FOperatorActions = 0;
    /// The image PaintToImage is painting into (progressive updates show it).
    const QImage* FPaintingImage = nullptr;
    QStringList FPaintErrors;

private:
    // The steps of OpenEx (configuration units).
    void OpenProject(std::unique_ptr<TGIS_ConfigAbstract> _project, const QString& _path,
                     bool _strict);
    void OpenSingleLayer(const QString& _path);
    void ReadProject(std::unique_ptr<TGIS_ConfigAbstract> _project, const QString& _path,
                     const QString& _dir, bool _strict, QString& _errors, bool& _busy);

    std::vector<std::unique_ptr<LayerCache>> FCaches;
    LayerCache& CacheOf(TGIS_Layer* _layer);
    void DropCache(TGIS_Layer* _layer);
    /// A frame of _size logical pixels from the pool, filled with the background.
    QImage TakeFrame(QSize _size, double _pixelRatio);
    void DropStaleFrames(double _pixelRatio);
    void DrawLayer(TGIS_Layer* _layer, TGIS_Renderer& _renderer);
    /// Draws the bottom layer straight into _frame; the layer's cache when the
    /// frame is to be kept as its drawing.
    LayerCache* DrawBottomLayer(TGIS_Layer* _layer, TGIS_Renderer& _renderer, QImage& _frame,
                                double _pixelRatio);
    void DrawCachedLayer(TGIS_Layer* _layer, TGIS_Renderer& _renderer, double _pixelRatio);
    /// Keeps the frame as the drawing of the bottom layer _pending: shared when
    /// it is _final, else copied before another layer draws over it.
    void KeepBottom(LayerCache*& _pending, const QImage& _frame, bool _final);
    TGIS_FramePool FFrames;
};
