#pragma once

// The XML form of configuration files (TGIS_ConfigXml: ".gisstyle", ".gislayer")
// and of project files (TGIS_ConfigProjectXml: ".gisproject"), stored through
// one TGIS_XmlFile. Values pass the codec of ParamString/ConstructParamString.

#include "GisConfig.h"
#include "GisXmlFiles.h"
#include "gis/GisHierarchy.h"

#include <memory>

class TGIS_ConfigXml : public TGIS_Config
{
public:
    TGIS_ConfigXml(TGIS_Layer* _layer, const QString& _path);
    ~TGIS_ConfigXml() override;

    using TGIS_Config::SetSection;

    TGIS_XmlFile* XmlObj() const { return FXmlObj.get(); }

    QString ReadRawValue(const QString& _name) override;
    void ReadRawCustomData(const QString& _name, core::TStringList& _list) override;
    void WriteRawValue(const QString& _name, const QString& _value,
                       const QString& _default) override;
    void WriteRawCustomData(const QString& _name, const core::TStringList& _list) override;
    QString fget_FileName() const override;
    void fset_Section(const QString& _value) override;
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
    /// Not supported: groups of XML projects are written by WriteHierarchyGroups.
    /// Raises core::EAssertionFailed.
    void ClearGroups() override;
    void ClearActiveSection() override;
    void ReadSectionValues(const QString& _name, core::TStringList& _list) override;
    void SetStrings(const core::TStringList& _list) override;
    void GetStrings(core::TStringList& _list) override;

protected:
    /// The forms' common set-up; the most derived constructor selects the layer.
    explicit TGIS_ConfigXml(const QString& _path);
    bool IsPlainForm() const;
    /// The descendants of element _name of the cursor as path=value lines.
    void ReadNodeValues(const QString& _name, core::TStringList& _list);
    /// As ReadNodeValues, the values looked up from the element _from.
    void ReadNodeValuesFrom(const QString& _name, const IXMLNode* _from, core::TStringList& _list);

    std::unique_ptr<TGIS_XmlFile> FXmlObj;
};

class TGIS_ConfigProjectXml : public TGIS_ConfigXml
{
public:
    TGIS_ConfigProjectXml(TGIS_Layer* _layer, const QString& _path);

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

private:
    /// The sections of a layer or sublayer element; zone lists are read for a
    /// section from _zones (the layer for its section 0, null for none), else
    /// from the section itself.
    std::vector<TGIS_ConfigPlace> ReadPlaces(const IXMLNode* _owner, const IXMLNode* _zones);
    /// Keys and zones into the cursor's section; _zones false leaves the zones out.
    void WritePlace(const TGIS_ConfigPlace& _place, bool _zones);
};

/// Rebuilds a hierarchy from the "Hierarchy" element of an XML project: each child
/// of "Groups" is a group ("Name", "Caption", "Collapsed", "Active"); its "Group"
/// children are nested groups and the "Name" of each entry of its "Layers" adds
/// the viewer's layer of that name, or keeps the name when it is one of _absent
/// (TGIS_HierarchyGroup::AddAbsentLayer). A null element leaves the hierarchy empty.
void LoadHierarchyFromXml(TGIS_HierarchyManager& _hierarchy, const IXMLNode* _element,
                          const IGIS_Viewer& _viewer, const TGIS_AbsentLayers& _absent = {});
