// The configuration members of the pack's layers: the layer's own configuration
// file (found beside its data), the keys of every layer, of pixel and vector
// layers and of their aggregator, and the reading and writing of a layer in its
// own file or in the project that lists it.

#include "GisConfig.h"
#include "GisConfigXml.h"
#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "gis/GisCS.h"
#include "gis/GisLayer.h"
#include "gis/GisLayerPixel.h"
#include "gis/GisLayerVector.h"
#include "gis/GisParams.h"
#include "gis/GisSettings.h"
#include "gis/GisViewerInterface.h"

namespace {

const QString extIni = QStringLiteral(".ini");
const QString extStyle = QStringLiteral(".gisstyle");
const QString extProject = QStringLiteral(".gisproject");
const QString sDummy = QStringLiteral("_DUMMY");
const QString sConfig = QStringLiteral("Config");

// Layer and viewer hold configurations by their abstract type; every one of them
// is made by the configuration factory.
TGIS_Config* AsConfig(TGIS_ConfigAbstract* _cfg)
{
    if (_cfg == nullptr)
        return nullptr;
    auto* cfg = dynamic_cast<TGIS_Config*>(_cfg);
    GIS_ASSERT(cfg != nullptr);
    return cfg;
}

TGIS_Config* ProjectOf(const TGIS_Layer& _layer)
{
    const IGIS_Viewer* viewer = _layer.Viewer();
    return viewer ? AsConfig(viewer->ProjectFile()) : nullptr;
}

void WriteCS(TGIS_Config& _cfg, const TGIS_CSCoordinateSystem* _cs)
{
    // Systems without an EPSG code of their own get numbers from 7000000 up that
    // mean nothing in another session: store their definition instead.
    const int code = _cs ? _cs->EPSG() : 0;
    if (code >= 7000000) {
        _cfg.WriteInteger(QStringLiteral("CS.EPSG"), 0, 0);
        _cfg.WriteString(QStringLiteral("CS.WKT"), _cs->FullWKT(), QString());
    } else {
        _cfg.WriteInteger(QStringLiteral("CS.EPSG"), code, 0);
        _cfg.WriteString(QStringLiteral("CS.WKT"), QString(), QString());
    }
}

/// Unlocks a configuration when the batch of writes ends, also on failure.
class ConfigBatch
{
public:
    explicit ConfigBatch(TGIS_Config& _cfg) : FCfg(_cfg) { FCfg.Lock(); }
    ~ConfigBatch() { FCfg.Unlock(); }
    ConfigBatch(const ConfigBatch&) = delete;
    ConfigBatch& operator=(const ConfigBatch&) = delete;

private:
    TGIS_Config& FCfg;
};

} // namespace

// ---------------------------------------------------------------------------
// The own configuration file

void TGIS_Layer::SetConfigName(const QString& _value)
{
    QString name = core::Trim(_value);
    if (FConfigFile && core::SameText(name, core::Trim(FConfigName)))
        return;
    FConfigFile.reset();

    // Web addresses, connector texts and inline JSON have no folder to hold a
    // style file of their own; a layer that belongs in a project then uses a name
    // that no real data file has.
    if (name.isEmpty() || core::IsStorageText(name) || name.contains(QLatin1String("://")) ||
        name.contains(QLatin1Char('{'))) {
        if (FSubType.Contains(TGIS_LayerSubType::Persistent))
            name = sDummy;
    }
    if (!name.isEmpty()) {
        const QString ext = core::PathExtension(name);
        if (!core::SameText(ext, extIni) && !core::SameText(ext, extStyle))
            name = core::SafeFileExists(name + extStyle) ? name + extStyle : name + extIni;
    }
    FConfigName = name;
    if (!name.isEmpty() && core::SafeFileExists(name))
        FConfigFile = CreateConfigForFile(this, name);
}

void TGIS_Layer::ReadConfigCS(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (cfg == nullptr)
        return;
    const int code = cfg->ReadInteger(QStringLiteral("CS.EPSG"), 0);
    const QString wkt = cfg->ReadString(QStringLiteral("CS.WKT"), QString());
    if (code <= 0 && wkt.isEmpty())
        return;
    const TGIS_CSCoordinateSystem* cs =
        code > 0 ? TGIS_CSFactory::ByEPSG(code) : TGIS_CSFactory::Unknown();
    if (cs->EPSG() <= 0)
        cs = TGIS_CSFactory::ByWKT(wkt);
    // Set directly: the extent is projected again once the layer is open.
    FCS = cs;
}

void TGIS_Layer::PrepareReadConfigCS()
{
    if (TGIS_Config* own = AsConfig(FConfigFile.get())) {
        own->SetLayer(this);
        own->SetSection(0, false);
        ReadConfigCS(own);
    }
    if (TGIS_Config* project = ProjectOf(*this); project && IsPersistent()) {
        project->SetLayer(this);
        project->SetSection(0, false);
        ReadConfigCS(project);
    }
}

// ---------------------------------------------------------------------------
// Keys of every layer

void TGIS_Layer::ReadConfigProperties(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (cfg == nullptr)
        return;
    FCodePage = cfg->ReadInteger(QStringLiteral("CodePage"), FCodePage);
    FForcedCodePage = cfg->ReadInteger(QStringLiteral("CodePage"), 0);
    SetCaption(cfg->ReadString(QStringLiteral("Caption"), FCaption));
    SetComments(cfg->ReadString(QStringLiteral("Comments"), FComments));
    SetActive(cfg->ReadBoolean(QStringLiteral("Active"), FActive));
    SetCollapsed(cfg->ReadBoolean(QStringLiteral("Collapsed"), FCollapsed));
    SetHideFromLegend(cfg->ReadBoolean(QStringLiteral("HideFromLegend"), FHideFromLegend));
    SetBasemap(cfg->ReadBoolean(QStringLiteral("Basemap"), FBasemap));
    SetCachedPaint(cfg->ReadBoolean(QStringLiteral("CachedPaint"), FCachedPaint));
    SetTransparency(cfg->ReadInteger(QStringLiteral("Transparency"), FTransparency));
    SetAddition(cfg->ReadInteger(QStringLiteral("Addition"), FAddition));
    SetDormantMode(cfg->ReadDormant(QStringLiteral("DormantMode"), FDormantMode));
    SetView3D(cfg->Read3DLayerType(QStringLiteral("Layer3D"), FView3D));

    const TGIS_Extent3D none = GisNoWorld3D();
    TGIS_Extent3D e;
    e.XMin = cfg->ReadFloat(QStringLiteral("Extent.XMin"), none.XMin);
    e.XMax = cfg->ReadFloat(QStringLiteral("Extent.XMax"), none.XMax);
    e.YMin = cfg->ReadFloat(QStringLiteral("Extent.YMin"), none.YMin);
    e.YMax = cfg->ReadFloat(QStringLiteral("Extent.YMax"), none.YMax);
    e.ZMin = cfg->ReadFloat(QStringLiteral("Extent.ZMin"), none.ZMin);
    e.ZMax = cfg->ReadFloat(QStringLiteral("Extent.ZMax"), none.ZMax);
    // No key stores the M range: a stored extent carries none (0 to 0).
    e.MMin = 0;
    e.MMax = 0;
    if (e.XMin <= e.XMax && e.YMin <= e.YMax)
        SetExtent3D(e);

    cfg->ReadCustomData(QStringLiteral("Custom"), FCustomData);
}

void TGIS_Layer::WriteConfigProperties(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (cfg == nullptr)
        return;
    // "Active" is always stored: its default is passed as the opposite value.
    cfg->WriteBoolean(QStringLiteral("Active"), FActive, !FActive);
    cfg->WriteString(QStringLiteral("Caption"), FCaption, QString());
    cfg->WriteString(QStringLiteral("Comments"), FComments, QString());
    cfg->WriteBoolean(QStringLiteral("Collapsed"), FCollapsed, false);
    cfg->WriteBoolean(QStringLiteral("HideFromLegend"), FHideFromLegend, false);
    cfg->WriteBoolean(QStringLiteral("Basemap"), FBasemap, false);
    cfg->WriteBoolean(QStringLiteral("CachedPaint"), FCachedPaint, true);
    cfg->WriteInteger(QStringLiteral("Transparency"), FTransparency, 100);
    cfg->WriteInteger(QStringLiteral("Addition"), FAddition, 0);
    cfg->WriteDormant(QStringLiteral("DormantMode"), FDormantMode, TGIS_LayerDormantMode::Standard);
    cfg->WriteInteger(QStringLiteral("CodePage"), FCodePage, 0);

    TGIS_3DLayerType view3D = TGIS_3DLayerType::Off;
    if (const auto* pixel = dynamic_cast<const TGIS_LayerPixel*>(this))
        view3D = pixel->IsGrid() ? TGIS_3DLayerType::Dem : TGIS_3DLayerType::Off;
    else if (const auto* vector = dynamic_cast<const TGIS_LayerVector*>(this))
        view3D = vector->Is3D() ? TGIS_3DLayerType::Shapes : TGIS_3DLayerType::Off;
    cfg->Write3DLayerType(QStringLiteral("Layer3D"), FView3D, view3D);

    WriteCS(*cfg, CS());
    cfg->WriteCustomData(QStringLiteral("Custom"), FCustomData);
}

void TGIS_LayerPixel::ReadConfigProperties(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Layer::ReadConfigProperties(_cfg);
    TGIS_Config* cfg = AsConfig(_cfg);
    if (cfg == nullptr)
        return;
    SetMinHeight(cfg->ReadFloat(QStringLiteral("MinHeight"), FMinHeight));
    SetMaxHeight(cfg->ReadFloat(QStringLiteral("MaxHeight"), FMaxHeight));
    SetInterpretation(cfg->ReadInterpretation(QStringLiteral("Interpretation"), FInterpretation));
}

void TGIS_LayerPixel::WriteConfigProperties(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Layer::WriteConfigProperties(_cfg);
    TGIS_Config* cfg = AsConfig(_cfg);
    if (cfg == nullptr)
        return;
    cfg->WriteFloat(QStringLiteral("MinHeight"), FMinHeight, 0);
    cfg->WriteFloat(QStringLiteral("MaxHeight"), FMaxHeight, 0);
    cfg->WriteInterpretation(QStringLiteral("Interpretation"), FInterpretation,
                             TGIS_LayerPixelInterpretation::Default);
}

void TGIS_LayerVector::ReadConfigProperties(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Layer::ReadConfigProperties(_cfg);
    TGIS_Config* cfg = AsConfig(_cfg);
    if (cfg == nullptr)
        return;
    SetMultipassRendering(
        cfg->ReadBoolean(QStringLiteral("MultipassRendering"), FMultipassRendering));
    SetIgnoreShapeParams(cfg->ReadBoolean(QStringLiteral("IgnoreShapeParams"), FIgnoreShapeParams));
    SetScope(cfg->ReadString(QStringLiteral("Scope"), FScope));
    TGIS_Extent scope = FScopeExtent;
    scope.XMin = cfg->ReadFloat(QStringLiteral("ScopeExtent.XMin"), scope.XMin);
    scope.XMax = cfg->ReadFloat(QStringLiteral("ScopeExtent.XMax"), scope.XMax);
    scope.YMin = cfg->ReadFloat(QStringLiteral("ScopeExtent.YMin"), scope.YMin);
    scope.YMax = cfg->ReadFloat(QStringLiteral("ScopeExtent.YMax"), scope.YMax);
    SetScopeExtent(scope);
    SetJoinPrimary(cfg->ReadString(QStringLiteral("JoinPrimary"), FJoinPrimary));
    SetJoinForeign(cfg->ReadString(QStringLiteral("JoinForeign"), FJoinForeign));

    const QString aggregator = cfg->ReadString(QStringLiteral("Aggregator.Name"), QString());
    if (aggregator.isEmpty())
        return;
    // A name no registered kind takes leaves the layer without aggregator.
    SetDynamicAggregator(TGIS_DynamicAggregatorFactory::CreateInstance(aggregator, this));
    if (TGIS_DynamicAggregatorAbstract* a = DynamicAggregator()) {
        a->ReadConfigProperties(cfg);
        a->SetUp();
    }
}

void TGIS_LayerVector::WriteConfigProperties(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Layer::WriteConfigProperties(_cfg);
    TGIS_Config* cfg = AsConfig(_cfg);
    if (cfg == nullptr)
        return;
    const TGIS_Extent none = GisNoWorld();
    cfg->WriteBoolean(QStringLiteral("MultipassRendering"), FMultipassRendering, false);
    cfg->WriteBoolean(QStringLiteral("IgnoreShapeParams"), FIgnoreShapeParams, false);
    cfg->WriteString(QStringLiteral("Scope"), FScope, QString());
    cfg->WriteFloat(QStringLiteral("ScopeExtent.XMin"), FScopeExtent.XMin, none.XMin);
    cfg->WriteFloat(QStringLiteral("ScopeExtent.XMax"), FScopeExtent.XMax, none.XMax);
    cfg->WriteFloat(QStringLiteral("ScopeExtent.YMin"), FScopeExtent.YMin, none.YMin);
    cfg->WriteFloat(QStringLiteral("ScopeExtent.YMax"), FScopeExtent.YMax, none.YMax);
    cfg->WriteString(QStringLiteral("JoinPrimary"), FJoinPrimary, QString());
    cfg->WriteString(QStringLiteral("JoinForeign"), FJoinForeign, QString());
    if (TGIS_DynamicAggregatorAbstract* a = DynamicAggregator()) {
        cfg->WriteString(QStringLiteral("Aggregator.Name"), a->Name(), QString());
        a->WriteConfigProperties(cfg);
    } else {
        cfg->WriteString(QStringLiteral("Aggregator.Name"), QString(), QString());
    }
}

void TGIS_DynamicAggregatorAbstract::ReadConfigProperties(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (cfg == nullptr)
        return;
    SetRadius(cfg->ReadInteger(QStringLiteral("Aggregator.Radius"), FRadius));
    SetThreshold(cfg->ReadInteger(QStringLiteral("Aggregator.Threshold"), FThreshold));
}

void TGIS_DynamicAggregatorAbstract::WriteConfigProperties(TGIS_ConfigAbstract* _cfg)
{
    TGIS_Config* cfg = AsConfig(_cfg);
    if (cfg == nullptr)
        return;
    // Values a new aggregator of this kind starts with are not stored. An
    // aggregator the factory does not know has no such values: store both.
    const auto fresh = TGIS_DynamicAggregatorFactory::CreateInstance(Name(), FLayer);
    const int radius = fresh ? fresh->Radius() : ~FRadius;
    const int threshold = fresh ? fresh->Threshold() : ~FThreshold;
    cfg->WriteInteger(QStringLiteral("Aggregator.Radius"), FRadius, radius);
    cfg->WriteInteger(QStringLiteral("Aggregator.Threshold"), FThreshold, threshold);
}

// ---------------------------------------------------------------------------
// Reading and writing a layer

namespace {

void ReadLayerFrom(TGIS_Layer& _layer, TGIS_Config& _cfg)
{
    _cfg.SetLayer(&_layer);
    _cfg.SetSection(0, false);
    _layer.ReadConfigProperties(&_cfg);
    _layer.ParamsList().LoadFromConfig(&_cfg);
    if (const TGIS_LayerList* subs = _layer.SubLayers()) {
        for (TGIS_Layer* sub : *subs) {
            _cfg.SetSubLayer(sub);
            _cfg.SetSubSection(0, false);
            sub->ReadConfigProperties(&_cfg);
            sub->ParamsList().LoadFromConfig(&_cfg, true);
        }
    }
}

void WriteLayerIntoOwn(TGIS_Layer& _layer, TGIS_Config& _cfg)
{
    ConfigBatch batch(_cfg);
    _cfg.SetLayer(&_layer);
    _cfg.ClearSections();
    _cfg.SetSection(0, true);
    _layer.WriteConfigProperties(&_cfg);
    _layer.ParamsList().SaveToConfig(&_cfg);
    if (const TGIS_LayerList* subs = _layer.SubLayers()) {
        for (int i = 0; i < subs->Count(); ++i) {
            TGIS_Layer* sub = subs->Items(i);
            _cfg.AddSubLayer(sub, 0, i);
            _cfg.SetSubLayer(sub);
            _cfg.ClearSubSections();
            _cfg.SetSubSection(0, true);
            sub->WriteConfigProperties(&_cfg);
            sub->ParamsList().SaveToConfig(&_cfg, true);
        }
    }
}

void WriteLayerIntoProject(TGIS_Layer& _layer, TGIS_Config& _project)
{
    _project.SetLayer(&_layer);
    // A first pass makes the sections of an entry that BuildProject has just
    // made, so that section 0 lists the drawing keys before the layer's own.
    _layer.ParamsList().SaveToConfig(&_project);
    _project.ClearSections();
    _project.SetSection(0, true);
    _layer.WriteConfigProperties(&_project);
    _layer.ParamsList().SaveToConfig(&_project);
    if (const TGIS_LayerList* subs = _layer.SubLayers()) {
        for (TGIS_Layer* sub : *subs) {
            _project.SetSubLayer(sub);
            _project.ClearSubSections();
            _project.SetSubSection(0, true);
            sub->WriteConfigProperties(&_project);
            sub->ParamsList().SaveToConfig(&_project, true);
        }
    }
}

// After an upgrade the project's "Config" entry of the layer, when it has one,
// must name the new file: the old one is gone.
void RepointProjectConfig(TGIS_Layer& _layer, TGIS_Config* _project, const QString& _path)
{
    auto* xml = dynamic_cast<TGIS_ConfigProjectXml*>(_project);
    if (xml == nullptr)
        return;
    TGIS_XmlFile* file = xml->XmlObj();
    const QString absent = QStringLiteral("\x01");
    file->SetLayer(ConstructParamString(_layer.Name()));
    if (file->ActiveLayer() != nullptr && file->ReadString(sConfig, absent) != absent) {
        file->WriteString(sConfig, ConstructParamString(xml->RelativeToConfig(_path)));
    }
    xml->SetLayer(&_layer);
}

} // namespace

void TGIS_Layer::ReadConfig()
{
    FParamsList->Clear();
    if (TGIS_Config* own = AsConfig(FConfigFile.get()))
        ReadLayerFrom(*this, *own);
    if (FViewer == nullptr)
        return;
    if (TGIS_Config* project = ProjectOf(*this)) {
        // The project's entry overrides the own file key by key.
        project->SetLayer(this);
        if (project->SetSection(0, false))
            ReadLayerFrom(*this, *project);
        FViewer->InvalidateWholeMap();
    }
}

QString TGIS_Layer::ReadConfigParam(const QString& _name)
{
    TGIS_Config* cfg = AsConfig(FConfigFile.get());
    if (cfg == nullptr)
        cfg = ProjectOf(*this);
    if (cfg == nullptr)
        return QString();
    cfg->SetLayer(this);
    cfg->SetSection(0, false);
    return cfg->ReadString(_name, QString());
}

void TGIS_Layer::RereadConfig()
{
    TGIS_Config* own = AsConfig(FConfigFile.get());
    if (own == nullptr)
        return;
    own->Reread();
    FParamsList->ClearAndSetDefaults();
    ReadConfig();
}

void TGIS_Layer::WriteConfig()
{
    TGIS_Config* own = AsConfig(FConfigFile.get());
    TGIS_Config* project = ProjectOf(*this);
    if (own == nullptr || !FUseConfig || !core::SafeFileExists(own->FileName())) {
        if (project != nullptr)
            WriteLayerIntoProject(*this, *project);
        return;
    }

    bool upgrade = ReadGlobalSettingBoolean(QStringLiteral("TGIS_Viewer.UpgradeProject"), false) &&
                   core::SameText(core::PathExtension(own->FileName()), extIni);
    if (upgrade && project != nullptr)
        upgrade = core::SameText(core::PathExtension(project->FileName()), extProject);
    if (!upgrade) {
        WriteLayerIntoOwn(*this, *own);
        return;
    }

    // The new style file is complete on disk before the old one is moved aside;
    // when either step fails the old file stays where it was and holds the keys.
    const QString oldPath = own->FileName();
    const QString newPath = core::PathWithoutExtension(oldPath) + extStyle;
    std::unique_ptr<TGIS_Config> upgraded = CreateConfigForFile(nullptr, newPath);
    WriteLayerIntoOwn(*this, *upgraded);
    upgraded->Save();
    core::MoveFileOrRaise(oldPath, oldPath + QStringLiteral(".old"));
    FConfigFile = std::move(upgraded);
    FConfigName = newPath;
    RepointProjectConfig(*this, project, newPath);
}

// ---------------------------------------------------------------------------
// Groups of the layer hierarchy

void TGIS_LayerGroup::ReadConfig()
{
    TGIS_Config* project = ProjectOf(*this);
    if (project == nullptr)
        return;
    FParamsList->Clear();
    project->SetGroup(this);
    project->SetGroupSection(0);
    ReadConfigProperties(project);
    FParamsList->LoadFromConfig(project, false, true);
}

void TGIS_LayerGroup::WriteConfig()
{
    TGIS_Config* project = ProjectOf(*this);
    // XML projects keep their groups in the hierarchy element, which
    // WriteHierarchyGroups writes; they have no group sections to clear.
    if (project == nullptr || project->ConfigFormat() == TGIS_ConfigFormat::Xml)
        return;
    project->SetGroup(this);
    project->ClearGroups();
    project->SetGroupSection(0);
    WriteConfigProperties(project);
    FParamsList->SaveToConfig(project, false, true);
}
