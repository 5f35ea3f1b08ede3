#pragma once

// The configuration object of project and layer-configuration files, the text
// forms of the values stored in them, and the factory that picks the file form
// from a path's extension.
//
// Every stored value passes the codec (ConstructParamString on writing,
// ParamString on reading). The text "nil" stands for an absent value: every
// text-to-value converter returns its default for it.

#include "core/StringList.h"
#include "gis/GisBitmap.h"
#include "gis/GisConfigAbstract.h"
#include "gis/GisParams.h"
#include "gis/GisSymbol.h"
#include "gis/GisTypes.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class TGIS_Layer;
class IGIS_Viewer;
class IXMLNode;

// ---------------------------------------------------------------------------
// Value formats

/// Stored text to value text: "nil" and "" give _default; a lone "@" the empty
/// text; "@rest" gives rest verbatim; otherwise "\n" becomes CR LF and "\\" one
/// backslash.
QString ParamString(const QString& _text, const QString& _default);
/// Value text to stored text: every line break (CR LF, CR or LF) becomes "\n",
/// a backslash is doubled; a value that starts with "@" is stored behind one
/// more "@" so that it reads back unchanged.
QString ConstructParamString(const QString& _text);
/// ConstructParamString, but an empty value written over a non-empty default is
/// stored as a lone "@": an empty stored text would read as the default.
QString StoredParamString(const QString& _value, const QString& _default);

TGIS_LabelAlignment ParamAlignment(const QString& _text, TGIS_LabelAlignment _default);
QString ConstructParamAlignment(TGIS_LabelAlignment _value);
/// "nil" gives a copy of _default (null when it is null), "" no bitmap, any other
/// text the image loaded from that path (a copy of _default when loading fails).
std::unique_ptr<TGIS_Bitmap> ParamBitmap(const QString& _text, const TGIS_Bitmap* _default);
bool ParamBoolean(const QString& _text, bool _default);
QString ConstructParamBoolean(bool _value);
TGIS_Color ParamColor(const QString& _text, TGIS_Color _default);
QString ConstructParamColor(TGIS_Color _value);
TGIS_ChartStyle ParamChart(const QString& _text, TGIS_ChartStyle _default);
QString ConstructParamChart(TGIS_ChartStyle _value);
TGIS_LayerDormantMode ParamDormant(const QString& _text, TGIS_LayerDormantMode _default);
QString ConstructParamDormant(TGIS_LayerDormantMode _value);
TGIS_FontStyles ParamFontStyle(const QString& _text, TGIS_FontStyles _default);
QString ConstructParamFontStyle(TGIS_FontStyles _value);
int ParamInteger(const QString& _text, int _default);
QString ConstructParamInteger(int _value);
TGIS_MarkerStyle ParamMarker(const QString& _text, TGIS_MarkerStyle _default);
QString ConstructParamMarker(TGIS_MarkerStyle _value);
TGIS_BrushStyle ParamPattern(const QString& _text, TGIS_BrushStyle _default);
QString ConstructParamPattern(TGIS_BrushStyle _value);
/// The symbol the process-wide symbol list prepares for a name or path (the list
/// owns it); "nil" gives _default.
TGIS_SymbolAbstract* ParamSymbol(const QString& _text, TGIS_SymbolAbstract* _default);
TGIS_PenStyle ParamPen(const QString& _text, TGIS_PenStyle _default);
QString ConstructParamPen(TGIS_PenStyle _value);
double ParamFloat(const QString& _text, double _default);
QString ConstructParamFloat(double _value);
TGIS_LabelPositions ParamPosition(const QString& _text, TGIS_LabelPositions _default);
QString ConstructParamPosition(TGIS_LabelPositions _value);
TGIS_3DGroundType ParamGround(const QString& _text, TGIS_3DGroundType _default);
QString ConstructParamGround(TGIS_3DGroundType _value);
TGIS_3DNormalizationType ParamNormalized(const QString& _text, TGIS_3DNormalizationType _default);
QString ConstructParamNormalized(TGIS_3DNormalizationType _value);
TGIS_3DBasementType ParamBasement(const QString& _text, TGIS_3DBasementType _default);
QString ConstructParamBasement(TGIS_3DBasementType _value);
TGIS_3DLayerType ParamLayerType3D(const QString& _text, TGIS_3DLayerType _default);
QString ConstructParamLayerType3D(TGIS_3DLayerType _value);
TGIS_LayerPixelInterpretation ParamInterpretation(const QString& _text,
                                                  TGIS_LayerPixelInterpretation _default);
QString ConstructParamInterpretation(TGIS_LayerPixelInterpretation _value);
TGIS_MultiUser ParamMultiUser(const QString& _text, TGIS_MultiUser _default);
QString ConstructParamNorthArrowStyle(TGIS_ControlNorthArrowStyle _value);

/// "SIZE:" or "FIELD:<field>:" + size [+ " " + unit]; _size must not be empty.
QString SizeExText(const QString& _field, const QString& _size, const QString& _unit);
/// Cuts a "FIELD:", "SIZE:", "ANGLE:" or "RENDERER" text into its kind, field,
/// number text (decimal separator ",") and unit. False, with only _kind set, for
/// any other kind.
bool ParseSizeExText(const QString& _text, QString& _kind, QString& _field, QString& _number,
                     QString& _unit);
namespace gis {
/// Splits a value part of a size text into its number (an optional sign, digits
/// with one decimal separator written as ",", an optional exponent) and the unit
/// word after it.
void SplitNumberAndUnit(const QString& _text, QString& _number, QString& _unit);
} // namespace gis

/// The first three ":"-separated parts (tokenizer rules), missing ones empty.
void SplitColonText(const QString& _text, QString& _a, QString& _b, QString& _c);
/// _a, then ":" + _b and ":" + _c for the non-empty ones.
QString JoinColonText(const QString& _a, const QString& _b, const QString& _c);

// ---------------------------------------------------------------------------
// Configuration object

enum class TGIS_ConfigFormat
{
    Unknown,
    Ini,
    Xml,
};

/// The stored layer hierarchy: INI projects hand out its key=value lines (owned
/// by the receiver), XML projects the "Hierarchy" element (owned by the document).
struct TGIS_ConfigHierarchy
{
    std::unique_ptr<core::TStringList> Lines;
    IXMLNode* Node = nullptr;
    bool IsEmpty() const { return !Lines && Node == nullptr; }
};

/// One place of a stored layer entry (a section), in neither form's layout: its
/// keys as stored ("name=stored text", dotted names for nested keys) and its
/// zone lists (decoded entries), which each form lays out its own way.
struct TGIS_ConfigPlace
{
    QStringList Keys;
    std::vector<std::pair<QString, QStringList>> Zones;
};

/// A project's layer entry as it was read, for a save into the other form: the
/// stored texts of its name, path and "Config", its sections (section 0 first)
/// and its sublayers.
struct TGIS_ConfigEntry
{
    QString Name;
    QString Path;
    std::optional<QString> Config;
    std::vector<TGIS_ConfigPlace> Sections;
    std::vector<TGIS_ConfigEntry> Sublayers;
};

/// One open configuration file: a project or the configuration of a single layer
/// or style. Callers select a place (a layer, sublayer or group and one of its
/// numbered sections, or the project's own section) and then read and write
/// typed keys there. The storage belongs to the INI and XML forms.
class TGIS_Config : public TGIS_ConfigAbstract
{
public:
    ~TGIS_Config() override;

    // ---- properties ----
    QString Section() const { return FSection; }
    void SetSection(const QString& _value) { fset_Section(_value); }
    bool UseRelativePath() const { return FUseRelativePath; }
    void SetUseRelativePath(bool _value) { FUseRelativePath = _value; }
    bool WriteFull() const { return FWriteFull; }
    void SetWriteFull(bool _value) { FWriteFull = _value; }
    int Version() const { return FVersion; }
    bool MustSave() const { return FMustSave; }
    QString FileName() const { return fget_FileName(); }
    bool IsProject() const { return fget_IsProject(); }
    /// Layers a project lists (-1 for a plain configuration). The three indexed
    /// reads count from 1 and may move the selection: select again afterwards.
    int PrjLayersCount() { return fget_PrjLayersCount(); }
    QString PrjLayerName(int _index) { return fget_PrjLayerName(_index); }
    QString PrjLayerPath(int _index) { return fget_PrjLayerPath(_index); }
    QString PrjLayerConfig(int _index) { return fget_PrjLayerConfig(_index); }
    TGIS_ConfigFormat ConfigFormat() const { return FConfigFormat; }
    /// The creation path made absolute.
    QString ConfigPath() const { return FConfigPath; }

    // ---- storage (the forms) ----
    /// Decoded text of key _name in the current section; "nil" when absent or empty.
    virtual QString ReadRawValue(const QString& _name) = 0;
    /// Keys "_name.<rest>" of the current section into _list as rest=value lines.
    virtual void ReadRawCustomData(const QString& _name, core::TStringList& _list) = 0;
    /// Stores _value, or removes the key when it equals _default ignoring ASCII case
    /// (unless WriteFull).
    virtual void WriteRawValue(const QString& _name, const QString& _value,
                               const QString& _default) = 0;
    virtual void WriteRawCustomData(const QString& _name, const core::TStringList& _list) = 0;
    virtual int fget_PrjLayersCount();
    virtual QString fget_PrjLayerName(int _index);
    virtual QString fget_PrjLayerPath(int _index);
    virtual QString fget_PrjLayerConfig(int _index);
    virtual QString fget_FileName() const;
    virtual bool fget_IsProject() const;
    virtual void fset_Section(const QString& _value);
    virtual void ClearRawZone(const QString& _name) = 0;
    virtual void ReadRawZone(const QString& _name, core::TStringList& _list) = 0;
    virtual void WriteRawZone(const QString& _name, const core::TStringList& _list,
                              const core::TStringList& _default) = 0;
    /// Drops the content and reads the file again.
    virtual void Reread() = 0;
    /// Writes the content when MustSave. The previous file is kept under its backup
    /// name; the new text is written beside it and renamed into place.
    virtual void Save() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    /// Selects a layer (null: the project's own section) and its section 0.
    virtual void SetLayer(TGIS_Layer* _layer) = 0;
    virtual void SetSubLayer(TGIS_Layer* _layer) = 0;
    virtual void AddSubLayer(TGIS_Layer* _layer, int _layerno, int _sublayer) = 0;
    virtual void SetGroup(TGIS_Layer* _layer) = 0;
    /// Selects numbered section _index of the current layer; true when it exists.
    virtual bool SetSection(int _index, bool _force) = 0;
    virtual bool SetSubSection(int _index, bool _force) = 0;
    virtual bool SetGroupSection(int _index) = 0;
    virtual void ClearSections() = 0;
    virtual void ClearSubSections() = 0;
    virtual void ClearGroups() = 0;
    virtual void ClearActiveSection() = 0;
    virtual void ReadSectionValues(const QString& _name, core::TStringList& _list) = 0;
    /// Rebuilds a project's layer list from the viewer's layers; the kept layer
    /// entries stay as they were read, in their place among the others.
    virtual void BuildProject(IGIS_Viewer* _viewer);
    virtual TGIS_ConfigHierarchy ReadHierarchyGroups();
    virtual void WriteHierarchyGroups(IGIS_Viewer* _viewer);
    /// A project's own keys and its layer entry _index (from 1) as stored, and
    /// their writes, appended after the entries there are: the road of a save
    /// into the other form. Plain configurations have none.
    virtual TGIS_ConfigPlace ReadViewerPlace();
    virtual void WriteViewerPlace(const TGIS_ConfigPlace& _place);
    virtual TGIS_ConfigEntry ReadLayerEntry(int _index);
    virtual void AppendLayerEntry(const TGIS_ConfigEntry& _entry);
    /// Replaces the whole content by text lines. A text that cannot be parsed
    /// raises and leaves the content as it was.
    virtual void SetStrings(const core::TStringList& _list);
    /// Appends the whole content as text lines.
    virtual void GetStrings(core::TStringList& _list);

    // ---- typed keys ----
    TGIS_LabelAlignment ReadAlignment(const QString& _name, TGIS_LabelAlignment _default);
    void WriteAlignment(const QString& _name, TGIS_LabelAlignment _value,
                        TGIS_LabelAlignment _default);
    /// A new bitmap for a stored path (relative to the file's folder), no bitmap for
    /// an empty value, a copy of _default when absent or unreadable.
    std::unique_ptr<TGIS_Bitmap> ReadBitmap(const QString& _name, const TGIS_Bitmap* _default);
    void WriteBitmap(const QString& _name, const TGIS_Bitmap* _value, const TGIS_Bitmap* _default);
    bool ReadBoolean(const QString& _name, bool _default);
    void WriteBoolean(const QString& _name, bool _value, bool _default);
    /// Stored 1:1:1:255 reads as opaque black; opaque black is written so.
    TGIS_Color ReadColor(const QString& _name, TGIS_Color _default);
    void WriteColor(const QString& _name, TGIS_Color _value, TGIS_Color _default);
    TGIS_LayerDormantMode ReadDormant(const QString& _name, TGIS_LayerDormantMode _default);
    void WriteDormant(const QString& _name, TGIS_LayerDormantMode _value,
                      TGIS_LayerDormantMode _default);
    TGIS_FontStyles ReadFontStyle(const QString& _name, TGIS_FontStyles _default);
    void WriteFontStyle(const QString& _name, TGIS_FontStyles _value, TGIS_FontStyles _default);
    int ReadInteger(const QString& _name, int _default);
    void WriteInteger(const QString& _name, int _value, int _default);
    TGIS_LabelPositions ReadPosition(const QString& _name, TGIS_LabelPositions _default);
    void WritePosition(const QString& _name, TGIS_LabelPositions _value,
                       TGIS_LabelPositions _default);
    TGIS_BrushStyle ReadPattern(const QString& _name, TGIS_BrushStyle _default);
    void WritePattern(const QString& _name, TGIS_BrushStyle _value, TGIS_BrushStyle _default);
    TGIS_SymbolAbstract* ReadSymbol(const QString& _name, TGIS_SymbolAbstract* _default);
    void WriteSymbol(const QString& _name, const TGIS_SymbolAbstract* _value,
                     const TGIS_SymbolAbstract* _default);
    TGIS_PenStyle ReadPen(const QString& _name, TGIS_PenStyle _default);
    void WritePen(const QString& _name, TGIS_PenStyle _value, TGIS_PenStyle _default);
    TGIS_ChartStyle ReadChart(const QString& _name, TGIS_ChartStyle _default);
    void WriteChart(const QString& _name, TGIS_ChartStyle _value, TGIS_ChartStyle _default);
    TGIS_MarkerStyle ReadMarker(const QString& _name, TGIS_MarkerStyle _default);
    void WriteMarker(const QString& _name, TGIS_MarkerStyle _value, TGIS_MarkerStyle _default);
    double ReadFloat(const QString& _name, double _default);
    void WriteFloat(const QString& _name, double _value, double _default);
    QString ReadString(const QString& _name, const QString& _default);
    void WriteString(const QString& _name, const QString& _value, const QString& _default);
    void ReadCustomData(const QString& _name, core::TStringList& _list);
    void WriteCustomData(const QString& _name, const core::TStringList& _list);
    void ReadZone(const QString& _name, core::TStringList& _list);
    void WriteZone(const QString& _name, const core::TStringList& _list,
                   const core::TStringList& _default);
    TGIS_3DGroundType ReadGround(const QString& _name, TGIS_3DGroundType _default);
    void WriteGround(const QString& _name, TGIS_3DGroundType _value, TGIS_3DGroundType _default);
    TGIS_3DNormalizationType ReadNormalized(const QString& _name,
                                            TGIS_3DNormalizationType _default);
    void WriteNormalized(const QString& _name, TGIS_3DNormalizationType _value,
                         TGIS_3DNormalizationType _default);
    TGIS_3DBasementType ReadBasement(const QString& _name, TGIS_3DBasementType _default);
    void WriteBasement(const QString& _name, TGIS_3DBasementType _value,
                       TGIS_3DBasementType _default);
    TGIS_3DLayerType Read3DLayerType(const QString& _name, TGIS_3DLayerType _default);
    void Write3DLayerType(const QString& _name, TGIS_3DLayerType _value, TGIS_3DLayerType _default);
    TGIS_LayerPixelInterpretation ReadInterpretation(const QString& _name,
                                                     TGIS_LayerPixelInterpretation _default);
    void WriteInterpretation(const QString& _name, TGIS_LayerPixelInterpretation _value,
                             TGIS_LayerPixelInterpretation _default);

    /// While set, a typed write whose value equals its default does nothing
    /// instead of removing the key: for a caller that knows the current section
    /// holds no keys yet (a section it has just made), where the removal could
    /// only look for a key that is not there. MustSave is still set.
    bool SectionIsNew() const { return FSectionIsNew; }
    void SetSectionIsNew(bool _value) { FSectionIsNew = _value; }

    /// Sets MustSave False without writing.
    void ClearSave() { FMustSave = false; }

    /// Marks the project's layer entry _index (counted from 1, as PrjLayerName)
    /// as one that did not become a layer of the viewer: a file missing for the
    /// moment, a format not registered, a layer the viewer refused. A save must
    /// not take it out of the project.
    void KeepLayerEntry(int _index);
    /// The kept entries in stored order (BuildProject renumbers them).
    const std::vector<int>& KeptLayerEntries() const { return FKeptLayers; }
    void SetKeptLayerEntries(std::vector<int> _indices);
    /// A path as stored: relative to the file's folder when UseRelativePath.
    QString RelativeToConfig(const QString& _path) const;
    /// A stored path made absolute against the file's folder; the stored text when
    /// nothing exists there (or for "nil").
    QString AbsoluteFromConfig(const QString& _path) const;

protected:
    explicit TGIS_Config(const QString& _path);

    /// The save of both forms: nothing unless MustSave and a file name; the old
    /// backup deleted, the file copied to the backup name, then _write (which must
    /// write beside the file and rename into place); MustSave False afterwards.
    void SaveWithBackup(const QString& _fileName, const std::function<void()>& _write);
    /// The folder of the configuration file.
    QString ConfigFolder() const;
    /// True (and MustSave set) when a typed write of equal value and default is
    /// to be skipped (see SectionIsNew): nothing needs converting then.
    bool SkipsUnchanged(bool _equal);
    /// The typed writes' way to WriteRawValue (see SectionIsNew).
    void WriteTyped(const QString& _name, const QString& _value, const QString& _default);

    /// One place of a rebuilt layer list: a layer of the viewer (its index among
    /// the persistent layers written) or a kept entry (its stored number).
    struct RebuiltEntry
    {
        int Live = -1;
        int Kept = 0;
    };
    /// The order BuildProject writes: the viewer's layers in their order, each
    /// kept entry right after the layer whose stored entry came last before it
    /// (before all of them when none did). _liveEntries holds the stored number
    /// of each written layer, or 0 for a layer the project did not list.
    std::vector<RebuiltEntry> RebuiltLayerOrder(const std::vector<int>& _liveEntries) const;

    QString FSection;
    bool FUseRelativePath = true;
    bool FWriteFull = false;
    bool FIsProject = false;
    int FVersion = 0;
    bool FMustSave = false;
    QString FConfigPath;
    TGIS_ConfigFormat FConfigFormat = TGIS_ConfigFormat::Unknown;
    bool FSectionIsNew = false;
    std::vector<int> FKeptLayers; // ascending
};

// ---------------------------------------------------------------------------
// Factory

/// A new configuration object of the form that the path's extension names (the
/// file is read at once when it exists); _layer is selected first.
std::unique_ptr<TGIS_Config> CreateConfigForFile(TGIS_Layer* _layer, const QString& _path);
/// True for ".gisgp" and ".gisproject" paths.
bool IsProjectConfigFile(const QString& _path);
/// Replaces _to's content by _from's project keys and layer entries, in their
/// order, and marks the entries _from keeps as kept: what a save into another
/// form must not lose (keys nobody reads, layers that did not open).
void CopyProjectEntries(TGIS_Config& _from, TGIS_Config& _to);

// ---------------------------------------------------------------------------
// Drawing-parameter sections: what the section and group keys share

/// Key layout of a configuration: Version div 1000 at most 10 stores drawing
/// values typed with companion keys of field bindings; 11 stores them as texts;
/// any other version only the keys every layout has.
bool IsConfigVersionBefore11(const TGIS_ConfigAbstract* _cfg);
bool IsConfigVersion11(const TGIS_ConfigAbstract* _cfg);

/// Reads the companion keys "<_name>.Field", ".Factor" and ".Scalable" (_name is
/// the property's key with "Ex" appended, as "FalseZEx") into a
/// binding; an empty field leaves the property unbound. With _inherit the
/// binding's current values are the defaults, else an unbound one's.
void ReadParamsField(TGIS_Config& _cfg, const QString& _name, TGIS_ParamsField& _field,
                     bool _inherit = true);
/// Writes them; without a binding the three keys are removed.
void WriteParamsField(TGIS_Config& _cfg, const QString& _name, const TGIS_ParamsField& _field);
/// The stored-size rule of the typed layout: magnitudes up to 2000000000 stay;
/// a larger magnitude m becomes the old physical form
/// (m mod 2000000000) x 10 x 56.692913386 + 1000000000, kept to 32 bits.
int ScaleStoredSize(int _size);
/// Reads a bitmap key; a loaded image goes to _set (which copies it), an absent
/// or unreadable one leaves the property as it is.
void ReadConfigBitmapInto(TGIS_Config& _cfg, const std::function<void(const TGIS_Bitmap*)>& _set,
                          const QString& _name);

// ---------------------------------------------------------------------------
// What the readers and writers of section and group keys share inside the
// unit: the key layout of a configuration, key names with their companion
// keys, and the group a write compares against.

namespace gis::detail {

/// Key layout: typed values with companion keys, texts, or only the keys that
/// every layout has.
enum class Layout
{
    Typed,
    Text,
    Other,
};

Layout LayoutOf(const TGIS_Config& _cfg);

/// The keys of the zone lists a section may hold ("Pixel.TransparentZone", ...).
const QStringList& ZoneKeys();

/// The configuration object behind the pack's abstract handle (null for none).
TGIS_Config* AsConfig(TGIS_ConfigAbstract* _cfg);

/// A key and the names of its field-binding companions ("<key>Ex.Field", ...).
struct Key
{
    explicit Key(const QString& _name);
    explicit Key(const char* _name) : Key(QString::fromLatin1(_name)) {}
    QString Name;
    QString Ex;
    QString ExField;
    QString ExFactor;
    QString ExScalable;
};

void ReadField(TGIS_Config& _cfg, const Key& _key, TGIS_ParamsField& _field, bool _inherit);
void WriteField(TGIS_Config& _cfg, const Key& _key, const TGIS_ParamsField& _field);
/// The smart-size binding of the typed layout: only its field is stored.
void ReadSmartSizeField(TGIS_Config& _cfg, const Key& _key, TGIS_ParamsField& _field,
                        bool _inherit);
void WriteSmartSizeField(TGIS_Config& _cfg, const Key& _key, const TGIS_ParamsField& _field);

/// Hands a stored text to a text twin; an absent key leaves it alone.
template <typename Set>
void ReadText(TGIS_Config& _cfg, const QString& _name, Set&& _set)
{
    const QString raw = _cfg.ReadRawValue(_name);
    if (raw != QLatin1String("nil"))
        _set(raw);
}

/// Texts that name a file ("TEXTURE:" and "SYMBOL:" with a path) carry it
/// relative to the configuration file's folder, like every stored path:
/// PathsIn makes it absolute for the twin, PathsOut relative for the file.
QString PathsIn(const TGIS_Config& _cfg, const QString& _text);
QString PathsOut(const TGIS_Config& _cfg, const QString& _text);

/// True for a group of section 0 of its list (or of a section in no list): it
/// compares against defaults and inherits nothing.
bool IsRootGroup(const TGIS_ParamsSpecific& _group);
bool IsRootSection(const TGIS_ParamsSection& _section);

/// The group a write compares against: the same group of section 0, or a new
/// group with defaults (kept in _fresh) for section 0's own group.
template <typename Section, typename G>
const G& ComparisonGroup(const TGIS_ParamsSpecific& _group, G& (Section::*_get)(),
                         std::unique_ptr<G>& _fresh)
{
    if (!IsRootGroup(_group))
        if (auto* root = dynamic_cast<Section*>(_group.RootSection()))
            return (root->*_get)();
    _fresh = std::make_unique<G>(nullptr);
    return *_fresh;
}

} // namespace gis::detail
