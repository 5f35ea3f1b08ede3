// The viewer's project road: opening a project file (or a single layer path)
// into the viewer, the viewer's own keys in the project, and saving the project
// with its layer list, layer keys and layer groups.

#include "GisConfig.h"
#include "GisConfigXml.h"
#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "gis/GisCS.h"
#include "gis/GisHierarchy.h"
#include "gis/GisLayer.h"
#include "gis/GisLayerRegistry.h"
#include "gis/GisViewer.h"

#include <QDir>
#include <QFileInfo>
#include <exception>
#include <utility>

namespace {

const QString MsgOpening = QStringLiteral("Opening \"%s\"");
const QString sCRLF = QStringLiteral("\r\n");

TGIS_Config* AsConfig(TGIS_ConfigAbstract* _cfg)
{
    if (_cfg == nullptr)
        return nullptr;
    auto* cfg = dynamic_cast<TGIS_Config*>(_cfg);
    GIS_ASSERT(cfg != nullptr);
    return cfg;
}

QString Formatted(const QString& _template, const QString& _ref)
{
    QString text = _template;
    const int at = text.indexOf(QLatin1String("%s"));
    if (at >= 0)
        text.replace(at, 2, _ref);
    return text;
}

QString MessageOf(const std::exception& _e)
{
    if (const auto* e = dynamic_cast<const core::Exception*>(&_e))
        return e->Message();
    return QString::fromUtf8(_e.what());
}

/// Suspends the viewer's repainting for a scope (also when it is left by an error).
class ViewerLock
{
public:
    explicit ViewerLock(TGIS_Viewer& _viewer) : FViewer(_viewer) { FViewer.Lock(); }
    ~ViewerLock() { FViewer.Unlock(); }
    ViewerLock(const ViewerLock&) = delete;
    ViewerLock& operator=(const ViewerLock&) = delete;

private:
    TGIS_Viewer& FViewer;
};

/// Lets a layer write its keys into the project instead of its own file for one
/// save; its setting comes back afterwards.
class OwnFileRefused
{
public:
    explicit OwnFileRefused(TGIS_Layer& _layer) : FLayer(_layer), FWas(_layer.UseConfig())
    {
        FLayer.SetUseConfig(false);
    }
    ~OwnFileRefused() { FLayer.SetUseConfig(FWas); }
    OwnFileRefused(const OwnFileRefused&) = delete;
    OwnFileRefused& operator=(const OwnFileRefused&) = delete;

private:
    TGIS_Layer& FLayer;
    bool FWas;
};

// The folder with links resolved, so that a link inside the tree that leads out
// of it is not taken for a place inside.
QString ResolvedFolder(const QString& _folder)
{
    const QFileInfo info(_folder);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QString ResolvedFile(const QString& _path)
{
    const QFileInfo info(_path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    return QDir(ResolvedFolder(info.absolutePath())).filePath(info.fileName());
}

/// True when _path lies inside _folder or one of its subfolders.
bool IsWithinFolderTree(const QString& _path, const QString& _folder)
{
    if (_path.isEmpty() || _folder.isEmpty() || core::IsServerPath(_path))
        return false;
    const QString folder = ResolvedFolder(core::NormalizeSeparators(_folder));
    const QString path = ResolvedFile(core::NormalizeSeparators(_path));
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

} // namespace

// ---------------------------------------------------------------------------
// Opening

void TGIS_Viewer::Open(const QString& _path)
{
    Open(_path, true);
}

void TGIS_Viewer::Open(const QString& _path, bool _strict)
{
    if (!SynchronizePaint(true))
        return;
    struct EndFlags
    {
        TGIS_Viewer& V;
        ~EndFlags()
        {
            V.FIsModified = false;
            V.bUpgradable = true;
        }
    } endFlags{*this};

    if (_path.isEmpty())
        return;
    const QString path = core::IsServerPath(_path) ? _path : core::ExpandPath(_path);
    if (OnProjectOpen)
        OnProjectOpen(this);

    TGIS_ImportProject importer(*this);
    if (importer.IsSupported(path)) {
        OpenEx(nullptr, QString(), _strict);
        importer.Import(path);
        return;
    }
    std::unique_ptr<TGIS_ConfigAbstract> config;
    if (IsProjectConfigFile(path))
        config = CreateConfigForFile(nullptr, _path);
    OpenProject(std::move(config), path, _strict);
}

void TGIS_Viewer::OpenEx(TGIS_ConfigAbstract* _configFile, const QString& _path)
{
    OpenEx(_configFile, _path, true);
}

void TGIS_Viewer::OpenEx(TGIS_ConfigAbstract* _configFile, const QString& _path, bool _strict)
{
    // A project configuration becomes the viewer's; any other stays its caller's.
    std::unique_ptr<TGIS_ConfigAbstract> owned;
    TGIS_Config* cfg = AsConfig(_configFile);
    if (cfg != nullptr && cfg->IsProject())
        owned.reset(_configFile);
    OpenProject(std::move(owned), _path, _strict);
}

void TGIS_Viewer::OpenProject(std::unique_ptr<TGIS_ConfigAbstract> _project, const QString& _path,
                              bool _strict)
{
    if (!SynchronizePaint(true))
        return;
    QString errors;
    bUponOpen = true;
    bool busy = false;
    std::exception_ptr pending;

    // Reopening the open project's own configuration: Close must not free it.
    if (_project && _project.get() == FProjectFile.get())
        (void)FProjectFile.release();
    try {
        Close();
        oldColor = FColor;
        if (!_path.isEmpty()) {
            if (OnProjectOpen)
                OnProjectOpen(this);
            FIsModified = false;
            const QString dir = core::FolderOfExistingFile(_path);
            if (_project)
                ReadProject(std::move(_project), _path, dir, _strict, errors, busy);
            else
                OpenSingleLayer(_path);
        }
    } catch (...) {
        pending = std::current_exception();
    }

    // End steps: they run whatever happened above, and they do not throw.
    for (TGIS_Layer* layer : FItems)
        if (layer->CS()->IsUnknown()) {
            SetCS(nullptr);
            break;
        }
    if (busy)
        BusyRelease(this);
    FIsModified = false;
    bUponOpen = false;
    iLastHash = ChangeHash();

    // The collected layer failures are what the operator must see, also when
    // another error left the open.
    if (!errors.isEmpty())
        throw EGIS_Exception(GIS_RS_ERR_LAYERSOPEN, errors, 0);
    if (pending)
        std::rethrow_exception(pending);
}

void TGIS_Viewer::OpenSingleLayer(const QString& _path)
{
    std::unique_ptr<TGIS_Layer> layer = CreateLayerForPath(QString(), _path);
    if (!layer)
        return;
    // Add frees a layer it refuses.
    Add(std::move(layer));
    AddHierarchy();
    FullExtent();
}

void TGIS_Viewer::ReadProject(std::unique_ptr<TGIS_ConfigAbstract> _project, const QString& _path,
                              const QString& _dir, bool _strict, QString& _errors, bool& _busy)
{
    FProjectFile = std::move(_project);
    TGIS_Config* project = AsConfig(FProjectFile.get());

    bool abort = false;
    BusyPrepare(this, Formatted(MsgOpening, core::FileNameWithoutExtension(_path)));
    _busy = true;
    BusyShake(this, 1, 100, abort);
    ReadConfig();
    BusyShake(this, 5, 100, abort);
    FProjectName = _path;

    {
        ViewerLock lock(*this);
        const int n = project->PrjLayersCount();
        for (int i = 1; i <= n; ++i) {
            BusyShake(this, core::RoundHalfEvenToInt(i * 95.0 / n + 5), 100, abort);
            const QString name = project->PrjLayerName(i);
            const QString stored = project->PrjLayerPath(i);
            const QString path = core::MakeAbsolutePath(stored, _dir);
            std::unique_ptr<TGIS_Layer> layer = CreateLayerForPath(name, path);
            // An entry that does not become a layer is kept for the next save: its
            // file may be missing for the moment only.
            if (!layer) {
                project->KeepLayerEntry(i);
                if (_strict)
                    _errors += sCRLF + Formatted(GIS_RS_ERR_LAYERUNREGISTERED, stored);
            } else if (!_strict && !core::IsServerPathOrFileExists(
                                       core::MakeAbsolutePath(layer->Path(), _dir))) {
                project->KeepLayerEntry(i);
                layer.reset(); // a missing file is left out of a lenient open
            } else {
                TGIS_Layer* added = nullptr;
                try {
                    added = Add(std::move(layer));
                    const QString old = added->ConfigName();
                    // Without a "Config" entry this is the layer's path as stored,
                    // whose driver suffix names no file.
                    QString config = project->PrjLayerConfig(i);
                    const QString driver = QLatin1Char('?') + added->DriverName();
                    if (driver.size() > 1 && config.endsWith(driver, Qt::CaseInsensitive))
                        config.chop(driver.size());
                    config = core::MakeAbsolutePath(config, _dir);
                    // The layer's own path is what opening it resolved already.
                    if (config != added->Path()) {
                        added->SetConfigName(config);
                        if (added->ConfigName() != old)
                            added->ReadConfig();
                    }
                } catch (const std::exception& e) {
                    // Add frees a layer it refuses; one whose style file cannot be
                    // read stays open with what it had read.
                    if (added == nullptr)
                        project->KeepLayerEntry(i);
                    if (_strict)
                        _errors += sCRLF + MessageOf(e);
                    continue;
                }
            }
            if (abort) {
                // The entries not read yet stay in the project as they are.
                for (int rest = i + 1; rest <= n; ++rest)
                    project->KeepLayerEntry(rest);
                break;
            }
        }

        AddHierarchy();
        FullExtent();
        project->SetLayer(nullptr);
        const TGIS_Extent full = VisibleExtent();
        TGIS_Extent e;
        e.XMin = project->ReadFloat(QStringLiteral("VisibleExtent.XMin"), full.XMin);
        e.XMax = project->ReadFloat(QStringLiteral("VisibleExtent.XMax"), full.XMax);
        e.YMin = project->ReadFloat(QStringLiteral("VisibleExtent.YMin"), full.YMin);
        e.YMax = project->ReadFloat(QStringLiteral("VisibleExtent.YMax"), full.YMax);
        SetVisibleExtent(e);
    }
    FIsModified = false;
}

void TGIS_Viewer::AddHierarchy()
{
    FHierarchy.Clear();
    if (TGIS_Config* project = AsConfig(FProjectFile.get())) {
        // Layers that did not open stay in their groups for the next save.
        QStringList kept;
        for (const int entry : project->KeptLayerEntries())
            kept.append(project->PrjLayerName(entry));
        project->SetLayer(nullptr);
        const TGIS_AbsentLayers absent(kept);
        TGIS_ConfigHierarchy stored = project->ReadHierarchyGroups();
        if (stored.Lines) {
            FHierarchy.LoadHierarchy(stored.Lines->ToStringList(), absent);
            // INI projects keep a group's legend state in its own section. Groups
            // nest up to MaxDepth levels: walked with a list, not by recursion.
            std::vector<TGIS_HierarchyGroup*> pending;
            for (int i = FHierarchy.GroupsCount() - 1; i >= 0; --i)
                pending.push_back(FHierarchy.Groups(i));
            while (!pending.empty()) {
                TGIS_HierarchyGroup* g = pending.back();
                pending.pop_back();
                TGIS_LayerGroup group; // fresh: a read keeps what it does not find
                group.SetName(g->Name());
                group.SetCaption(g->Caption());
                group.SetActive(g->Active());
                group.SetCollapsed(g->Collapsed());
                group.SetViewer(this);
                group.ReadConfig();
                group.SetViewer(nullptr);
                g->SetCaption(group.Caption());
                g->SetActive(group.Active());
                g->SetCollapsed(group.Collapsed());
                for (int i = g->GroupsCount() - 1; i >= 0; --i)
                    pending.push_back(g->Groups(i));
            }
        } else if (stored.Node != nullptr) {
            LoadHierarchyFromXml(FHierarchy, stored.Node, *this, absent);
        }
    }
    FHierarchy.AddOtherLayers();
    FHierarchy.SetModified(false);
}

// ---------------------------------------------------------------------------
// Viewer keys

void TGIS_Viewer::ReadConfig()
{
    TGIS_Config* project = AsConfig(FProjectFile.get());
    if (project == nullptr)
        return;
    project->SetLayer(nullptr);
    if (!oldProperties.Valid) {
        oldProperties.Valid = true;
        oldProperties.Color = FColor;
        oldProperties.IncrementalPaint = FIncrementalPaint;
    }

    const TGIS_Color c = project->ReadColor(QStringLiteral("BackgroundColor"), FColor);
    // Older files wrote colours that read back as an opaque red-only value; a
    // dark one of them (red below 32) is no colour anybody chose for a map.
    const bool redOnly = c.A() == 255 && c.G() == 0 && c.B() == 0;
    if (project->Version() / 1000 > 10 || !redOnly || c.R() >= 32)
        SetColor(c);

    SetIncrementalPaint(
        project->ReadBoolean(QStringLiteral("IncrementalPaint"), FIncrementalPaint));

    const int code = project->ReadInteger(QStringLiteral("CS.EPSG"), 0);
    const QString wkt = project->ReadString(QStringLiteral("CS.WKT"), QString());
    if (code > 0 || !wkt.isEmpty()) {
        const TGIS_CSCoordinateSystem* cs =
            code > 0 ? TGIS_CSFactory::ByEPSG(code) : TGIS_CSFactory::Unknown();
        if (cs->EPSG() <= 0)
            cs = TGIS_CSFactory::ByWKT(wkt);
        // Replaced directly: there is nothing to convert the view from yet.
        FCS = cs;
    }

    project->ReadCustomData(QStringLiteral("Custom"), FCustomData);
}

void TGIS_Viewer::WriteConfig()
{
    TGIS_Config* project = AsConfig(FProjectFile.get());
    if (project == nullptr)
        return;
    project->SetLayer(nullptr);
    project->WriteBoolean(QStringLiteral("IncrementalPaint"), FIncrementalPaint, true);

    // An edge of 0 is a real coordinate (the equator, the prime meridian, local
    // grids): all four edges are stored whenever there is a view.
    const TGIS_Extent e = VisibleExtent();
    const QString keys[] = {
        QStringLiteral("VisibleExtent.XMin"), QStringLiteral("VisibleExtent.XMax"),
        QStringLiteral("VisibleExtent.YMin"), QStringLiteral("VisibleExtent.YMax")};
    const double edges[] = {e.XMin, e.XMax, e.YMin, e.YMax};
    for (int i = 0; i < 4; ++i) {
        if (e.IsEmpty())
            project->WriteFloat(keys[i], 0, 0);
        else
            project->WriteString(keys[i], ConstructParamFloat(edges[i]), QString());
    }

    const int code = FCS ? FCS->EPSG() : 0;
    if (code >= 7000000) {
        project->WriteInteger(QStringLiteral("CS.EPSG"), 0, 0);
        project->WriteString(QStringLiteral("CS.WKT"), FCS->FullWKT(), QString());
    } else {
        project->WriteInteger(QStringLiteral("CS.EPSG"), code, 0);
        project->WriteString(QStringLiteral("CS.WKT"), QString(), QString());
    }
    project->WriteCustomData(QStringLiteral("Custom"), FCustomData);
}

void TGIS_Viewer::RereadConfig()
{
    if (FProjectFile)
        ReadConfig();
    for (int i = FItems.Count() - 1; i >= 0; --i)
        FItems[i]->RereadConfig();
}

// ---------------------------------------------------------------------------
// Saving

void TGIS_Viewer::SaveProject()
{
    TGIS_Config* project = AsConfig(FProjectFile.get());
    if (project == nullptr)
        return;
    // A project received from elsewhere may name style files anywhere; the save
    // writes, moves or replaces none outside the project's own folder tree.
    const QString tree = core::FileFolder(project->FileName());

    project->BuildProject(this);
    WriteConfig();
    for (TGIS_Layer* layer : FItems) {
        if (!layer->IsPersistent())
            continue;
        const TGIS_Config* own = AsConfig(layer->ConfigFile());
        if (own != nullptr && layer->UseConfig() && !IsWithinFolderTree(own->FileName(), tree)) {
            OwnFileRefused refused(*layer);
            layer->WriteConfig();
            continue;
        }
        layer->WriteConfig();
        if (TGIS_Config* written = AsConfig(layer->ConfigFile()); written && layer->UseConfig())
            written->Save();
    }
    project->WriteHierarchyGroups(this);
    project->Save();
    FIsModified = false;
    FHierarchy.SetModified(false);
    iLastHash = ChangeHash();
}

void TGIS_Viewer::SaveProjectAs(const QString& _path)
{
    if (!IsProjectConfigFile(_path))
        throw EGIS_Exception(GIS_RS_ERR_BADPARAM, _path, 0);
    std::unique_ptr<TGIS_Config> project = CreateConfigForFile(nullptr, _path);
    // Keys the viewer and its layers do not know stay with the project, and so
    // do the entries of layers that did not open, also in the other form.
    TGIS_Config* current = AsConfig(FProjectFile.get());
    if (current != nullptr && current->ConfigFormat() == project->ConfigFormat()) {
        core::TStringList text;
        current->GetStrings(text);
        project->SetStrings(text);
        project->SetKeptLayerEntries(current->KeptLayerEntries());
    } else if (current != nullptr && current->IsProject()) {
        CopyProjectEntries(*current, *project);
    }
    // A save that fails leaves the viewer on the project it had, which is
    // still the one on disk.
    std::unique_ptr<TGIS_ConfigAbstract> previous = std::exchange(FProjectFile, std::move(project));
    QString previousName = std::exchange(FProjectName, _path);
    try {
        SaveProject();
    } catch (...) {
        FProjectFile = std::move(previous);
        FProjectName = std::move(previousName);
        throw;
    }
}
