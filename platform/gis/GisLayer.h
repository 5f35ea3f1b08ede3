#pragma once

// TGIS_Layer: the base of every layer of the map viewer (vector, pixel, web
// services, groups), with its identity, coordinate system, extent, drawing
// parameters, configuration file and the open sequence Open -> Prepare ->
// OpenInternal. TGIS_LayerList is the owning, ordered list that the viewer and
// sublayer lists use.

#include "core/StringList.h"
#include "gis/GisCS.h"
#include "gis/GisConfigAbstract.h"
#include "gis/GisParams.h"
#include "gis/GisTypes.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class TGIS_Layer;
class IGIS_Viewer;
class TGIS_Renderer;

namespace core {
class TStream;
}

/// An owning, ordered list of layers. Index access outside the list raises
/// core::EArgumentOutOfRange ("Argument out of range").
class TGIS_LayerList
{
public:
    TGIS_LayerList() = default;
    TGIS_LayerList(const TGIS_LayerList&) = delete;
    TGIS_LayerList& operator=(const TGIS_LayerList&) = delete;
    ~TGIS_LayerList();

    int Count() const { return int(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }
    TGIS_Layer* operator[](int _index) const { return Items(_index); }
    TGIS_Layer* Items(int _index) const;
    /// The first layer whose name equals _name ignoring case; null when none.
    TGIS_Layer* Find(const QString& _name) const;
    /// Index of a layer (pointer comparison); -1 when absent.
    int IndexOf(const TGIS_Layer* _layer) const;
    /// Appends; returns the layer.
    TGIS_Layer* Add(std::unique_ptr<TGIS_Layer> _layer);
    TGIS_Layer* Insert(int _index, std::unique_ptr<TGIS_Layer> _layer);
    /// Takes a layer out; the caller owns it.
    std::unique_ptr<TGIS_Layer> Extract(int _index);
    void Delete(int _index);
    void Move(int _from, int _to);
    void Clear();

    auto begin() const { return FRaw.begin(); }
    auto end() const { return FRaw.end(); }

    /// A layer of the list was renamed: the name lookup is built again.
    void NameChanged() { FByNameValid = false; }

private:
    void Sync();
    std::vector<std::unique_ptr<TGIS_Layer>> FItems;
    std::vector<TGIS_Layer*> FRaw;
    // Case-folded name -> first layer of that name; projects of many layers
    // look a name up for every layer they add.
    mutable QHash<QString, TGIS_Layer*> FByName;
    mutable bool FByNameValid = false;
};

/// Answers a credential placeholder of a web layer (the token between "<#" and
/// "#>"); empty when the application has none.
using TGIS_PasswordEvent = std::function<QString(TGIS_Layer* _sender, const QString& _token)>;

class TGIS_Layer : public TGIS_Object
{
public:
    TGIS_Layer();
    ~TGIS_Layer() override;

    /// The class name as the pack reports it in messages ("TGIS_LayerVector").
    virtual QString ClassName() const { return QStringLiteral("TGIS_Layer"); }

    // ---- identity ----
    QString Name() const { return FName; }
    void SetName(const QString& _value);
    /// The caption shown in legends; the name when none was set.
    QString Caption() const;
    void SetCaption(const QString& _value);
    QString Comments() const { return FComments; }
    void SetComments(const QString& _value) { FComments = _value; }
    /// The data the layer reads: a file path, an address, or a text (JSON ...).
    QString Path() const { return FPath; }
    virtual void SetPath(const QString& _value);
    /// The registry driver that made the layer (empty when made directly).
    QString DriverName() const { return FDriverName; }
    void SetDriverName(const QString& _value) { FDriverName = _value; }
    /// Path followed by "?" and the driver's name when the layer has a driver.
    QString PathWithDriver() const;
    TGIS_LayerSubTypeSet SubType() const { return FSubType; }
    void SetSubType(TGIS_LayerSubTypeSet _value) { FSubType = _value; }
    /// The layer belongs in a project.
    bool IsPersistent() const { return FSubType.Contains(TGIS_LayerSubType::Persistent); }
    /// Free entries stored under "Custom".
    core::TStringList& CustomData() { return FCustomData; }
    const core::TStringList& CustomData() const { return FCustomData; }
    QString FileInfo() const { return FFileInfo; }
    void SetFileInfo(const QString& _value) { FFileInfo = _value; }
    QString FileCopyrights() const { return FFileCopyrights; }
    void SetFileCopyrights(const QString& _value) { FFileCopyrights = _value; }

    // ---- state shown in legends and stored in projects ----
    bool Active() const { return FActive; }
    virtual void SetActive(bool _value);
    bool Collapsed() const { return FCollapsed; }
    void SetCollapsed(bool _value) { FCollapsed = _value; }
    bool HideFromLegend() const { return FHideFromLegend; }
    void SetHideFromLegend(bool _value) { FHideFromLegend = _value; }
    bool Basemap() const { return FBasemap; }
    void SetBasemap(bool _value) { FBasemap = _value; }
    /// Keep the layer's last drawing and reuse it while nothing it draws changed.
    bool CachedPaint() const { return FCachedPaint; }
    void SetCachedPaint(bool _value);
    /// Opacity in percent (100 opaque).
    int Transparency() const { return FTransparency; }
    void SetTransparency(int _value);
    int Addition() const { return FAddition; }
    void SetAddition(int _value) { FAddition = _value; }
    TGIS_LayerDormantMode DormantMode() const { return FDormantMode; }
    void SetDormantMode(TGIS_LayerDormantMode _value) { FDormantMode = _value; }
    TGIS_3DLayerType View3D() const { return FView3D; }
    void SetView3D(TGIS_3DLayerType _value) { FView3D = _value; }
    int CodePage() const { return FCodePage; }
    void SetCodePage(int _value) { FCodePage = _value; }
    /// The code page a configuration forces (0: none); re-applied on open.
    int ForcedCodePage() const { return FForcedCodePage; }
    void SetForcedCodePage(int _value) { FForcedCodePage = _value; }

    // ---- coordinates ----
    /// Never null: the unknown system when none is set.
    const TGIS_CSCoordinateSystem* CS() const;
    /// Sets the system and recalculates the projected extent.
    virtual void SetCS(const TGIS_CSCoordinateSystem* _value);
    void SetCSByEPSG(int _code);
    /// A definition text (WKT, "EPSG:n", URN); see TGIS_CSFactory::ByWKT.
    void SetCSByWKT(const QString& _wkt);
    /// The extent in the layer's system.
    TGIS_Extent Extent() const { return GisExtent2DFrom3D(FExtent3D); }
    virtual void SetExtent(const TGIS_Extent& _value);
    TGIS_Extent3D Extent3D() const { return FExtent3D; }
    virtual void SetExtent3D(const TGIS_Extent3D& _value);
    /// The extent in the viewer's system (the layer's extent without a viewer).
    TGIS_Extent ProjectedExtent() const { return FProjectedExtent; }
    void RecalcProjectedExtent();
    /// An extent of the layer's system in the viewer's, and back.
    TGIS_Extent ProjectExtent(const TGIS_Extent& _extent) const;
    TGIS_Extent UnprojectExtent(const TGIS_Extent& _extent) const;
    TGIS_Point Project(const TGIS_Point& _ptg) const;
    TGIS_Point Unproject(const TGIS_Point& _ptg) const;

    // ---- viewer, drawing ----
    /// Non-owning; set by the viewer that holds the layer (sublayers get it too).
    IGIS_Viewer* Viewer() const { return FViewer; }
    virtual void SetViewer(IGIS_Viewer* _viewer);
    /// The layer this one belongs to (sublayers, decoded images); non-owning.
    TGIS_Layer* ParentLayer() const { return FParentLayer; }
    void SetParentLayer(TGIS_Layer* _value) { FParentLayer = _value; }
    /// Non-owning; the viewer's renderer while it paints.
    TGIS_Renderer* Renderer() const { return FRenderer; }
    void SetRenderer(TGIS_Renderer* _value) { FRenderer = _value; }
    TGIS_ParamsList& ParamsList() { return *FParamsList; }
    const TGIS_ParamsList& ParamsList() const { return *FParamsList; }
    /// The selected section.
    TGIS_ParamsSection& Params() const { return FParamsList->SelectedObj(); }
    /// Whether the layer draws at the viewer's current zoom within _extent (an extent
    /// of the viewer's system).
    virtual bool IsVisible(const TGIS_Extent& _extent) const;
    /// Draws the part of the layer within _extent (viewer's system) through the
    /// renderer; false when nothing was drawn.
    virtual bool DrawEx(const TGIS_Extent& _extent);
    /// DrawEx of the viewer's visible extent.
    bool Draw();
    /// Whether drawing the layer straight over a frame gives the pixels that its
    /// drawing alone on transparent, blended over the frame, gives: so when it
    /// writes each pixel at most once or only in opaque colours (blends of
    /// see-through over see-through round apart). The viewer then draws it
    /// straight when it is the bottom layer.
    virtual bool DrawsStraight() const { return false; }
    /// Whether the layer's data is ready to draw (pixel layers decode lazily).
    virtual bool Alive() { return true; }
    /// A number that changes whenever something the layer draws changes.
    quint64 ChangeSerial() const;
    /// Marks a change of what the layer draws (repaint).
    void Touch();

    // ---- sublayers ----
    /// May be null (no sublayer list).
    TGIS_LayerList* SubLayers() const { return FSubLayers.get(); }
    /// Makes an empty list when there is none; returns it.
    TGIS_LayerList& CreateSubLayers();
    void ClearSubLayers() { FSubLayers.reset(); }

    // ---- data source ----
    /// A stream to read from instead of Path (non-owning; may be null).
    core::TStream* Stream() const { return FStream; }
    void SetStream(core::TStream* _value) { FStream = _value; }
    bool IsModified() const { return FIsModified; }
    void SetIsModified(bool _value) { FIsModified = _value; }
    /// Time stamp of the file read.
    QDateTime Age() const { return FAge; }
    void SetAge(const QDateTime& _value) { FAge = _value; }
    TGIS_PasswordEvent PasswordEvent;

    // ---- opening ----
    bool IsOpened() const { return FIsOpened; }
    void SetIsOpened(bool _value) { FIsOpened = _value; }
    /// Prepare, then OpenInternal; nothing when already opened.
    void Open();
    /// Whether the layer can read _path; may give a rewritten path in _new_path.
    virtual bool PreRecognize(const QString& _path, QString& _new_path) const;

    // ---- editing lock ----
    void Lock() { ++FLockCount; }
    void Unlock();
    bool IsLocked() const { return FLockCount > 0; }

    // ---- busy display (forwarded to the viewer) ----
    void RaiseBusyPrepare(void* _sender, const QString& _text);
    /// True when the user asked to stop.
    bool RaiseBusyShake(void* _sender, qint64 _pos, qint64 _end);
    void RaiseBusyRelease(void* _sender);
    /// Keeps the hourglass alive during long work (a shake with position and end
    /// -1); true when the user asked to stop.
    bool HourglassShake();

    // ---- configuration (defined by the configuration units) ----
    QString ConfigName() const { return FConfigName; }
    /// Resolves and opens the layer's own configuration file.
    virtual void SetConfigName(const QString& _value);
    /// The layer's own configuration file (owned; may be null).
    TGIS_ConfigAbstract* ConfigFile() const { return FConfigFile.get(); }
    void SetConfigFile(std::unique_ptr<TGIS_ConfigAbstract> _value);
    bool UseConfig() const { return FUseConfig; }
    void SetUseConfig(bool _value) { FUseConfig = _value; }
    void ReadConfigCS(TGIS_ConfigAbstract* _cfg);
    virtual void ReadConfigProperties(TGIS_ConfigAbstract* _cfg);
    virtual void WriteConfigProperties(TGIS_ConfigAbstract* _cfg);
    virtual void ReadConfig();
    QString ReadConfigParam(const QString& _name);
    void RereadConfig();
    virtual void WriteConfig();

protected:
    /// Made by subclasses with their own kind of section 0.
    explicit TGIS_Layer(std::unique_ptr<TGIS_ParamsSection> _section0);
    /// Path made absolute, own configuration found and read, coordinate system read
    /// from the own file and then the project.
    virtual void Prepare();
    /// The subclass's reading of its data.
    virtual void OpenInternal() {}
    /// The configuration reads of the coordinate system during Prepare (own file,
    /// then project); defined by the configuration units.
    void PrepareReadConfigCS();

    QString FName;
    QString FCaption;
    QString FComments;
    QString FPath;
    QString FDriverName;
    TGIS_LayerSubTypeSet FSubType;
    core::TStringList FCustomData;
    QString FFileInfo;
    QString FFileCopyrights;
    bool FActive = true;
    bool FCollapsed = false;
    bool FHideFromLegend = false;
    bool FBasemap = false;
    bool FCachedPaint = true;
    int FTransparency = 100;
    int FAddition = 0;
    TGIS_LayerDormantMode FDormantMode = TGIS_LayerDormantMode::Standard;
    TGIS_3DLayerType FView3D = TGIS_3DLayerType::Off;
    int FCodePage = 0;
    int FForcedCodePage = 0;
    const TGIS_CSCoordinateSystem* FCS = nullptr;
    TGIS_Extent3D FExtent3D;
    TGIS_Extent FProjectedExtent;
    IGIS_Viewer* FViewer = nullptr;
    TGIS_Layer* FParentLayer = nullptr;
    TGIS_Renderer* FRenderer = nullptr;
    std::unique_ptr<TGIS_ParamsList> FParamsList;
    std::unique_ptr<TGIS_LayerList> FSubLayers;
    core::TStream* FStream = nullptr;
    bool FIsModified = false;
    QDateTime FAge;
    bool FIsOpened = false;
    int FLockCount = 0;
    quint64 FSerial = 1;
    QString FConfigName;
    std::unique_ptr<TGIS_ConfigAbstract> FConfigFile;
    bool FUseConfig = true;

private:
    friend class TGIS_LayerList;
    /// The list that holds the layer (non-owning; null when in none).
    TGIS_LayerList* FOwnerList = nullptr;
};

/// A temporary layer that stands for one group of the layer hierarchy while its
/// keys are read or written.
class TGIS_LayerGroup : public TGIS_Layer
{
public:
    TGIS_LayerGroup();
    QString ClassName() const override { return QStringLiteral("TGIS_LayerGroup"); }
    void ReadConfig() override;
    void WriteConfig() override;
};
