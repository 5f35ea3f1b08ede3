// The configuration object: state, typed key access, paths and the save with
// a backup that every form shares.

#include "GisConfig.h"

#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/Text.h"

#include <algorithm>

namespace {

// ReadRawValue gives this text for an absent or empty key; ReadString and AbsoluteFromConfig
// compare against it.
const QString sNil = QStringLiteral("nil");

constexpr quint32 kBlack = 0xFF000000u;
// Opaque black is stored as 1:1:1:255 so that it never reads as the "BLACK"
// name some older readers map to another colour.
constexpr quint32 kStoredBlack = 0xFF010101u;

TGIS_Color ToStoredBlack(TGIS_Color _color)
{
    // Only exact opaque black is moved: 0xFF000000 is stored as 0xFF010101, and ReadColor maps
    // 0xFF010101 back, so a colour that really was 0xFF010101 also reads back as 0xFF000000.
    return _color.ARGB == kBlack ? TGIS_Color(kStoredBlack) : _color;
}

} // namespace

// The path is made absolute once, here; ConfigFolder, and with it every relative stored path,
// derives from FConfigPath.
TGIS_Config::TGIS_Config(const QString& _path)
    : FConfigPath(core::MakeAbsolutePath(_path, QString()))
{
}

TGIS_Config::~TGIS_Config() = default;

// These base getters answer as a plain configuration does: no layer entries, empty names and
// paths, no file name, not a project.
int TGIS_Config::fget_PrjLayersCount()
{
    return -1;
}

QString TGIS_Config::fget_PrjLayerName(int)
{
    return QString();
}

QString TGIS_Config::fget_PrjLayerPath(int)
{
    return QString();
}

QString TGIS_Config::fget_PrjLayerConfig(int)
{
    return QString();
}

QString TGIS_Config::fget_FileName() const
{
    return QString();
}

bool TGIS_Config::fget_IsProject() const
{
    return false;
}

void TGIS_Config::fset_Section(const QString& _value)
{
    FSection = _value;
}

// The base project operations do nothing or return empty values, so CopyProjectEntries between
// plain configurations copies nothing.
void TGIS_Config::BuildProject(IGIS_Viewer*) {}

TGIS_ConfigPlace TGIS_Config::ReadViewerPlace()
{
    return {};
}

void TGIS_Config::WriteViewerPlace(const TGIS_ConfigPlace&) {}

TGIS_ConfigEntry TGIS_Config::ReadLayerEntry(int)
{
    return {};
}

void TGIS_Config::AppendLayerEntry(const TGIS_ConfigEntry&) {}

void CopyProjectEntries(TGIS_Config& _from, TGIS_Config& _to)
{
    // As a copy into the same form replaces the whole text.
    _to.SetStrings(core::TStringList());
    // The project's own keys go first, then entries 1 to n, read one at a time.
    _to.WriteViewerPlace(_from.ReadViewerPlace());
    // A plain configuration reports -1, so the loop does not run.
    const int n = _from.PrjLayersCount();
    for (int i = 1; i <= n; ++i)
        _to.AppendLayerEntry(_from.ReadLayerEntry(i));
    // Appended in order to an empty project: the numbers stay.
    _to.SetKeptLayerEntries(_from.KeptLayerEntries());
    // The indexed reads may have moved the selection on either object, so both are put back on the
    // project's own section.
    _from.SetLayer(nullptr);
    _to.SetLayer(nullptr);
}

void TGIS_Config::KeepLayerEntry(int _index)
{
    // FKeptLayers stays ascending and unique. With {2,5}, keeping 4 inserts it before 5 to give
    // {2,4,5}; keeping 5 again finds it at lower_bound and changes nothing; 0 or a negative index
    // is ignored.
    const auto at = std::lower_bound(FKeptLayers.begin(), FKeptLayers.end(), _index);
    if (_index > 0 && (at == FKeptLayers.end() || *at != _index))
        FKeptLayers.insert(at, _index);
}

void TGIS_Config::SetKeptLayerEntries(std::vector<int> _indices)
{
    // Each index passes through KeepLayerEntry, so input in any order, with duplicates or
    // non-positive numbers, ends sorted and unique.
    FKeptLayers.clear();
    for (const int i : _indices)
        KeepLayerEntry(i);
}

std::vector<TGIS_Config::RebuiltEntry>
TGIS_Config::RebuiltLayerOrder(const std::vector<int>& _liveEntries) const
{
    // Each kept entry follows the written layer whose stored entry is the
    // nearest one before it; -1 when none comes before.
    std::vector<std::vector<int>> after(_liveEntries.size() + 1);
    // Example: with _liveEntries {3,0,7} and kept {1,5,9}, kept 1 has no stored number below it
    // and goes to slot 0, 5 anchors on 3 (layer 0), and 9 anchors on 7 (layer 2). The order is
    // kept 1, layer 0, kept 5, layer 1, layer 2, kept 9.
    for (const int kept : FKeptLayers) {
        int anchor = -1;
        // best starts at 0 and must be exceeded, so a layer stored as 0 never anchors. The anchor
        // is the largest stored number below the kept one, wherever that layer now stands in the
        // viewer's order.
        int best = 0;
        for (size_t j = 0; j < _liveEntries.size(); ++j)
            if (_liveEntries[j] > best && _liveEntries[j] < kept) {
                best = _liveEntries[j];
                anchor = int(j);
            }
        after[size_t(anchor + 1)].push_back(kept);
    }
    std::vector<RebuiltEntry> order;
    order.reserve(_liveEntries.size() + FKeptLayers.size());
    for (const int kept : after[0])
        order.push_back({-1, kept});
    for (size_t j = 0; j < _liveEntries.size(); ++j) {
        order.push_back({int(j), 0});
        for (const int kept : after[j + 1])
            order.push_back({-1, kept});
    }
    return order;
}

TGIS_ConfigHierarchy TGIS_Config::ReadHierarchyGroups()
{
    return {};
}

void TGIS_Config::WriteHierarchyGroups(IGIS_Viewer*) {}

void TGIS_Config::SetStrings(const core::TStringList&) {}

void TGIS_Config::GetStrings(core::TStringList&) {}

QString TGIS_Config::ConfigFolder() const
{
    return core::FileFolder(FConfigPath);
}

QString TGIS_Config::RelativeToConfig(const QString& _path) const
{
    if (!FUseRelativePath)
        return _path;
    return core::MakeRelativePath(_path, ConfigFolder());
}

QString TGIS_Config::AbsoluteFromConfig(const QString& _path) const
{
    // An empty path names no file, not the configuration's folder.
    if (_path == sNil || _path.isEmpty())
        return _path;
    // Anything after the first '?' is cut off only for the existence test: for "data/a.tif?x=1"
    // the file "<folder>/data/a.tif" is tested, but the returned path keeps "?x=1".
    try {
        const QString abs = core::MakeAbsolutePath(_path, ConfigFolder());
        const qsizetype q = abs.indexOf(QLatin1Char('?'));
        const QString test = q < 0 ? abs : abs.left(q);
        if (core::SafeFileExists(test) || core::SafeFolderExists(test))
            return abs;
    } catch (const core::Exception&) {
    }
    // Reached when nothing exists at the absolute path or a core::Exception was raised; the stored
    // text comes back unchanged.
    return _path;
}

void TGIS_Config::SaveWithBackup(const QString& _fileName, const std::function<void()>& _write)
{
    // With an empty file name nothing is written and MustSave stays set.
    if (!FMustSave || _fileName.isEmpty())
        return;
    // A file reached through a link is saved through it: the backup lies beside
    // the file itself, and the link stays.
    const QString file = core::ResolveLinks(_fileName);
    const QString backup = core::BackupFileName(file);
    // The old backup is removed, the current file is copied to the backup name, and only then does
    // _write run. If any step raises, the later steps are skipped and MustSave stays set. No
    // backup is made while the file does not exist yet.
    if (core::SafeFileExists(backup))
        core::DeleteFileOrRaise(backup);
    if (core::SafeFileExists(file))
        core::CopyFileOrRaise(file, backup, true);
    _write();
    FMustSave = false;
}

bool TGIS_Config::SkipsUnchanged(bool _equal)
{
    // Example: WriteInteger(name, 5, 5) in a new section returns here before either number is
    // converted; in an existing section, or with WriteFull, it goes on to WriteTyped.
    if (!_equal || !FSectionIsNew || FWriteFull)
        return false;
    FMustSave = true;
    return true;
}

void TGIS_Config::WriteTyped(const QString& _name, const QString& _value, const QString& _default)
{
    // The texts are compared too, ignoring case. This catches the writes that make no value test
    // of their own (bitmap and symbol) and values that differ but give the same text.
    if (FSectionIsNew && !FWriteFull && core::SameText(_value, _default)) {
        FMustSave = true;
        return;
    }
    WriteRawValue(_name, _value, _default);
}

TGIS_LabelAlignment TGIS_Config::ReadAlignment(const QString& _name, TGIS_LabelAlignment _default)
{
    return ParamAlignment(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteAlignment(const QString& _name, TGIS_LabelAlignment _value,
                                 TGIS_LabelAlignment _default)
{
    // The typed writes below all follow this pattern: the values are compared first, and only then
    // are the value and the default converted to stored text for WriteTyped.
    if (SkipsUnchanged(_value == _default))
        return;
    WriteTyped(_name, ConstructParamAlignment(_value), ConstructParamAlignment(_default));
}

std::unique_ptr<TGIS_Bitmap> TGIS_Config::ReadBitmap(const QString& _name,
                                                     const TGIS_Bitmap* _default)
{
    // AbsoluteFromConfig returns "nil" unchanged, so ParamBitmap receives it and gives a copy of
    // _default.
    return ParamBitmap(AbsoluteFromConfig(ReadRawValue(_name)), _default);
}

void TGIS_Config::WriteBitmap(const QString& _name, const TGIS_Bitmap* _value,
                              const TGIS_Bitmap* _default)
{
    // A null bitmap and a bitmap without a path both give the empty text, so WriteTyped counts
    // them as equal.
    auto text = [this](const TGIS_Bitmap* _bmp) {
        return _bmp && !_bmp->Path().isEmpty() ? RelativeToConfig(_bmp->Path()) : QString();
    };
    WriteTyped(_name, text(_value), text(_default));
}

bool TGIS_Config::ReadBoolean(const QString& _name, bool _default)
{
    return ParamBoolean(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteBoolean(const QString& _name, bool _value, bool _default)
{
    if (SkipsUnchanged(_value == _default))
        return;
    WriteTyped(_name, ConstructParamBoolean(_value), ConstructParamBoolean(_default));
}

TGIS_Color TGIS_Config::ReadColor(const QString& _name, TGIS_Color _default)
{
    const TGIS_Color c = ParamColor(ReadRawValue(_name), _default);
    return c.ARGB == kStoredBlack ? TGIS_Color(kBlack) : c;
}

void TGIS_Config::WriteColor(const QString& _name, TGIS_Color _value, TGIS_Color _default)
{
    if (SkipsUnchanged(_value == _default))
        return;
    // Both sides are mapped, so black as the value and black as the default still give equal texts
    // further on.
    WriteTyped(_name, ConstructParamColor(ToStoredBlack(_value)),
               ConstructParamColor(ToStoredBlack(_default)));
}

TGIS_LayerDormantMode TGIS_Config::ReadDormant(const QString& _name, TGIS_LayerDormantMode _default)
{
    return ParamDormant(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteDormant(const QString& _name, TGIS_LayerDormantMode _value,
                               TGIS_LayerDormantMode _default)
{
    if (SkipsUnchanged(_value == _default))
        return;
    WriteTyped(_name, ConstructParamDormant(_value), ConstructParamDormant(_default));
}

TGIS_FontStyles TGIS_Config::ReadFontStyle(const QString& _name, TGIS_FontStyles _default)
{
    return ParamFontStyle(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteFontStyle(const QString& _name, TGIS_FontStyles _value,
                                 TGIS_FontStyles _default)
{
    if (SkipsUnchanged(_value == _default))
        return;
    WriteTyped(_name, ConstructParamFontStyle(_value), ConstructParamFontStyle(_default));
}

int TGIS_Config::ReadInteger(const QString& _name, int _default)
{
    return ParamInteger(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteInteger(const QString& _name, int _value, int _default)
{
    if (SkipsUnchanged(_value == _default))
        return;
    WriteTyped(_name, ConstructParamInteger(_value), ConstructParamInteger(_default));
}

TGIS_LabelPositions TGIS_Config::ReadPosition(const QString& _name, TGIS_LabelPositions _default)
{
    return ParamPosition(ReadRawValue(_name), _default);
}

void TGIS_Config::WritePosition(const QString& _name, TGIS_LabelPositions _value,
                                TGIS_LabelPositions _default)
{
    if (SkipsUnchanged(_value == _default))
        return;
    WriteTyped(_name, ConstructParamPosition(_value), ConstructParamPosition(_default));
}

TGIS_BrushStyle TGIS_Config::ReadPattern(const QString& _name, TGIS_BrushStyle _default)
{
    return ParamPattern(ReadRawValue(_name), _default);
}

void TGIS_Config::WritePattern(const QString& _name, TGIS_BrushStyle _value,
                               TGIS_BrushStyle _default)
{
    if (SkipsUnchanged(_value == _default))
        return;
    WriteTyped(_name, ConstructParamPattern(_value), ConstructParamPattern(_default));
}

TGIS_SymbolAbstract* TGIS_Config::ReadSymbol(const QString& _name, TGIS_SymbolAbstract* _default)
{
    QString text = ReadRawValue(_name);
    // Only a text with a file extension is taken as a path and resolved against the folder; a
    // plain symbol name passes unchanged.
    if (!core::PathExtension(text).isEmpty())
        text = AbsoluteFromConfig(text);
    return ParamSymbol(text, _default);
}

void TGIS_Config::WriteSymbol(const QString& _name, const TGIS_SymbolAbstract* _value,
                              const TGIS_SymbolAbstract* _default)
{
    // _value alone decides whether names are made relative, and the default follows it, so both
    // texts take the same form; with a null _value the default's name is stored as it is.
    const bool fileBased = _value && _value->IsFileBased();
    QString value;
    if (_value)
        value = fileBased ? RelativeToConfig(_value->Name()) : _value->Name();
    QString def;
    if (_default)
        def = fileBased ? RelativeToConfig(_default->Name()) : _default->Name();
    WriteTyped(_name, value, def);
}

TGIS_PenStyle TGIS_Config::ReadPen(const QString& _name, TGIS_PenStyle _default)
{
    return ParamPen(ReadRawValue(_name), _default);
}

void TGIS_Config::WritePen(const QString& _name, TGIS_PenStyle _value, TGIS_PenStyle _default)
{
    if (SkipsUnchanged(_value == _default))
        return;
    WriteTyped(_name, ConstructParamPen(_value), ConstructParamPen(_default));
}

TGIS_ChartStyle TGIS_Config::ReadChart(const QString& _name, TGIS_ChartStyle _default)
{
    return ParamChart(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteChart(const QString& _name, TGIS_ChartStyle _value, TGIS_ChartStyle _default)
{
    if (SkipsUnchanged(_value == _default))
        return;
    WriteTyped(_name, ConstructParamChart(_value), ConstructParamChart(_default));
}

TGIS_MarkerStyle TGIS_Config::ReadMarker(const QString& _name, TGIS_MarkerStyle _default)
{
    return ParamMarker(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteMarker(const QString& _name, TGIS_MarkerStyle _value,
                              TGIS_MarkerStyle _default)
{
    if (SkipsUnchanged(_value == _default))
        return;
    WriteTyped(_name, ConstructParamMarker(_value), ConstructParamMarker(_default));
}

double TGIS_Config::ReadFloat(const QString& _name, double _default)
{
    return ParamFloat(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteFloat(const QString& _name, double _value, double _default)
{
    // Floats are compared exactly here; unequal values whose stored texts match are still treated
    // as equal in WriteTyped.
    if (SkipsUnchanged(_value == _default))
        return;
    WriteTyped(_name, ConstructParamFloat(_value), ConstructParamFloat(_default));
}

QString TGIS_Config::ReadString(const QString& _name, const QString& _default)
{
    const QString raw = ReadRawValue(_name);
    // Only "nil", meaning an absent or empty key, yields _default; any other text is returned as
    // read, case included.
    return raw == sNil ? _default : raw;
}

void TGIS_Config::WriteString(const QString& _name, const QString& _value, const QString& _default)
{
    // This test is case-sensitive, while WriteTyped ignores case. A value "abc" over the default
    // "ABC" passes here, yet in a new section WriteTyped still skips it.
    if (SkipsUnchanged(_value == _default))
        return;
    WriteTyped(_name, _value, _default);
}

void TGIS_Config::ReadCustomData(const QString& _name, core::TStringList& _list)
{
    // Custom data and zones go straight to storage, without the SectionIsNew or default tests of
    // the typed writes.
    ReadRawCustomData(_name, _list);
}

void TGIS_Config::WriteCustomData(const QString& _name, const core::TStringList& _list)
{
    WriteRawCustomData(_name, _list);
}

void TGIS_Config::ReadZone(const QString& _name, core::TStringList& _list)
{
    ReadRawZone(_name, _list);
}

void TGIS_Config::WriteZone(const QString& _name, const core::TStringList& _list,
                            const core::TStringList& _default)
{
    // The zone is cleared before the write, so the stored list is replaced rather than added to.
    ClearRawZone(_name);
    WriteRawZone(_name, _list, _default);
}

TGIS_3DGroundType TGIS_Config::ReadGround(const QString& _name, TGIS_3DGroundType _default)
{
    return ParamGround(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteGround(const QString& _name, TGIS_3DGroundType _value,
                              TGIS_3DGroundType _default)
{
    if (SkipsUnchanged(_value == _default))
        return;
    WriteTyped(_name, ConstructParamGround(_value), ConstructParamGround(_default));
}

TGIS_3DNormalizationType TGIS_Config::ReadNormalized(const QString& _name,
                                                     TGIS_3DNormalizationType _default)
{
    return ParamNormalized(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteNormalized(const QString& _name, TGIS_3DNormalizationType _value,
                                  TGIS_3DNormalizationType _default)
{
    if (SkipsUnchanged(_value == _default))
        return;
    WriteTyped(_name, ConstructParamNormalized(_value), ConstructParamNormalized(_default));
}

TGIS_3DBasementType TGIS_Config::ReadBasement(const QString& _name, TGIS_3DBasementType _default)
{
    return ParamBasement(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteBasement(const QString& _name, TGIS_3DBasementType _value,
                                TGIS_3DBasementType _default)
{
    if (SkipsUnchanged(_value == _default))
        return;
    WriteTyped(_name, ConstructParamBasement(_value), ConstructParamBasement(_default));
}

TGIS_3DLayerType TGIS_Config::Read3DLayerType(const QString& _name, TGIS_3DLayerType _default)
{
    return ParamLayerType3D(ReadRawValue(_name), _default);
}

void TGIS_Config::Write3DLayerType(const QString& _name, TGIS_3DLayerType _value,
                                   TGIS_3DLayerType _default)
{
    if (SkipsUnchanged(_value == _default))
        return;
    WriteTyped(_name, ConstructParamLayerType3D(_value), ConstructParamLayerType3D(_default));
}

TGIS_LayerPixelInterpretation
TGIS_Config::ReadInterpretation(const QString& _name, TGIS_LayerPixelInterpretation _default)
{
    return ParamInterpretation(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteInterpretation(const QString& _name, TGIS_LayerPixelInterpretation _value,
                                      TGIS_LayerPixelInterpretation _default)
{
    if (SkipsUnchanged(_value == _default))
        return;
    WriteTyped(_name, ConstructParamInterpretation(_value), ConstructParamInterpretation(_default));
}
