#pragma once

// The INI form of configuration files (TGIS_ConfigIni: ".ini", ".gisls",
// ".gisps", ".giswp" and unknown extensions) and of project files
// (TGIS_ConfigProjectIni: ".gisgp"). A plain configuration's sections are
// "GIS Layer", "GIS Layer 1", ..., its sublayers' "GIS Layer.0", "GIS Layer.0 1";
// a project's are "GIS" (its own keys), "GIS Layer<n>", "GIS Layer<n> <k>",
// "GIS Layer<n>.<m>", "GIS Group<n>" and "GIS Hierarchy".

#include "GisConfig.h"
#include "GisIniFiles.h"

#include <QHash>
#include <memory>

class TGIS_ConfigIni : public TGIS_Config
{
public:
    TGIS_ConfigIni(TGIS_Layer* _layer, const QString& _path);
    ~TGIS_ConfigIni() override;

    using TGIS_Config::SetSection;

    /// The INI content. Changing layer or group "Name"/"Path" keys through it
    /// directly must be followed by Reread or SetStrings to refresh the lookups.
    TGIS_IniFile* IniObj() const { return FIniObj.get(); }

    /// Layer numbers at or above this have no section.
    static constexpr int NoSection = 2147483647;

    QString ReadRawValue(const QString& _name) override;
    void ReadRawCustomData(const QString& _name, core::TStringList& _list) override;
    void WriteRawValue(const QString& _name, const QString& _value,
                       const QString& _default) override;
    void WriteRawCustomData(const QString& _name, const core::TStringList& _list) override;
    QString fget_FileName() const override;
    void ClearRawZone(const QString& _name) override;
    void ReadRawZone(const QString& _name, core::TStringList& _list) override;
    void WriteRawZone(const QString& _name, const core::TStringList& _list,
                      const core::TStringList& _default) override;
    void Reread() override;
    void Save() override;
    void Lock() override;
    void Unlock() override;
    void SetLayer(TGIS_Layer* _layer) override;
    void SetSubLayer(TGIS_Layer* _layer) override;
    void AddSubLayer(TGIS_Layer* _layer, int _layerno, int _sublayer) override;
    void SetGroup(TGIS_Layer* _layer) override;
    bool SetSection(int _index, bool _force) override;
    bool SetSubSection(int _index, bool _force) override;
    bool SetGroupSection(int _index) override;
    void ClearSections() override;
    void ClearSubSections() override;
    void ClearGroups() override;
    void ClearActiveSection() override;
    void ReadSectionValues(const QString& _name, core::TStringList& _list) override;
    void SetStrings(const core::TStringList& _list) override;
    void GetStrings(core::TStringList& _list) override;

    virtual QString LayerSectionName(int _layerno, int _sectionno);
    virtual QString GroupSectionName(int _groupno, int _sectionno);
    virtual QString SubLayerSectionName(int _layerno, int _sublayerno, int _sectionno);

    // The selection, for callers that list sections themselves.
    int LayerId() const { return layerId; }
    int SubLayerId() const { return subLayerId; }
    int SectionCount() const { return sectionCount; }
    int SubSectionCount() const { return subSectionCount; }

protected:
    /// The forms' common set-up; the most derived constructor selects the layer.
    explicit TGIS_ConfigIni(const QString& _path);

    /// The number of the "GIS Layer<n>" section whose Name (or Path stem) is the
    /// layer's name, compared exactly; 0 for no layer; NoSection when none matches.
    int FindLayerNumber(const TGIS_Layer* _layer);
    int FindGroupNumber(const TGIS_Layer* _layer);
    /// The sublayer's number under the current layer; 0 when none matches.
    int FindSubLayerNumber(const TGIS_Layer* _layer);
    /// The name (or Path stem) a layer, group or sublayer section identifies itself by.
    QString SectionIdentity(const QString& _section);
    /// Forgets the name lookups (after changes of sections or identity keys).
    void InvalidateLookups();
    /// Erases the numbered sections 1 and up that _name gives for the current selection.
    void ClearNumberedSections(const std::function<QString(int)>& _name);
    bool IsPlainForm() const;
    QString WholeText() const;

    std::unique_ptr<TGIS_IniFile> FIniObj;
    QString lockSentinel;
    int sectionCount = 0;
    int subSectionCount = 0;
    int sectionSelected = 0;
    int layerId = 0;
    int subLayerId = 0;

private:
    int FindNumber(const QString& _prefix, const QString& _name, QHash<QString, int>& _cache,
                   bool& _cached);

    QHash<QString, int> layerNumbers;
    QHash<QString, int> groupNumbers;
    bool layerNumbersCached = false;
    bool groupNumbersCached = false;
};

class TGIS_ConfigProjectIni : public TGIS_ConfigIni
{
public:
    TGIS_ConfigProjectIni(TGIS_Layer* _layer, const QString& _path);

    using TGIS_Config::SetSection;

    int fget_PrjLayersCount() override;
    QString fget_PrjLayerName(int _index) override;
    QString fget_PrjLayerPath(int _index) override;
    QString fget_PrjLayerConfig(int _index) override;
    bool fget_IsProject() const override;
    void BuildProject(IGIS_Viewer* _viewer) override;
    TGIS_ConfigHierarchy ReadHierarchyGroups() override;
    void WriteHierarchyGroups(IGIS_Viewer* _viewer) override;
    TGIS_ConfigPlace ReadViewerPlace() override;
    void WriteViewerPlace(const TGIS_ConfigPlace& _place) override;
    TGIS_ConfigEntry ReadLayerEntry(int _index) override;
    void AppendLayerEntry(const TGIS_ConfigEntry& _entry) override;

    QString LayerSectionName(int _layerno, int _sectionno) override;
    QString SubLayerSectionName(int _layerno, int _sublayerno, int _sectionno) override;

private:
    /// A section's keys as stored, its zone lists apart; _identity leaves out
    /// "Name", "Path" and "Config".
    TGIS_ConfigPlace ReadPlace(const QString& _section, bool _identity);
    void WritePlace(const QString& _section, const TGIS_ConfigPlace& _place);
};
