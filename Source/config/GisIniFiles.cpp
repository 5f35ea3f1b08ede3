/*
 * Holds an INI text as an ordered, case-insensitive dictionary of sections, each a
 * case-insensitive dictionary of key to value. Parse builds that map from lines, and SetStrings
 * installs it; the constructor loads the file that way. Lines turns it back into text, and
 * GetStrings, Text and FileBytes share that output. ReadString, WriteString and DeleteKey go
 * through CachedSection, which remembers the last section used together with the storage layout it
 * was found under. EraseSection, Clear and SetStrings drop that cache outright.
 */
#include "GisIniFiles.h"

#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Paths.h"
#include "core/Streams.h"
#include "core/Text.h"

#include <algorithm>

TGIS_IniFile::TGIS_IniFile(const QString& _fileName) : fileName(_fileName)
{
    // Anything but a regular file is refused (before it is opened: a pipe would
    // block), so that a save never replaces it.
    if (core::SafePathExists(fileName)) {
        core::TStringList lines;
        lines.LoadFromFile(fileName);
        SetStrings(lines);
    }
}

TGIS_IniFile::~TGIS_IniFile() = default;

// lastSection points into lstSections' storage, so this runs before any change that removes or
// replaces sections.
void TGIS_IniFile::ForgetCache()
{
    lastSection = nullptr;
    lastSectionName.clear();
}

QString TGIS_IniFile::ReadString(const QString& _section, const QString& _ident,
                                 const QString& _default)
{
    // A missing section and a missing key both give _default; an existing key with an empty value
    // gives the empty value.
    const SectionDict* section = CachedSection(_section);
    if (section == nullptr)
        return _default;
    const QString* value = section->Find(_ident);
    return value ? *value : _default;
}

TGIS_IniFile::SectionDict* TGIS_IniFile::CachedSection(const QString& _section)
{
    // Reads and writes come in runs into one section: look its name up once per
    // run. Any change of the section storage (an erase compacted by a listing, a
    // section added) moves the sections, so the cache holds only while it stays.
    if (lastSection == nullptr || lastLayout != lstSections.Layout() ||
        _section != lastSectionName) {
        // A miss leaves the cache as it was, so the next read of the cached section still finds it
        // directly.
        SectionDict* found = lstSections.Find(_section);
        if (found == nullptr)
            return nullptr;
        lastSection = found;
        // The name is stored as asked and compared case-sensitively, so "Layer" after "LAYER"
        // looks up again (and finds the same dictionary).
        lastSectionName = _section;
        lastLayout = lstSections.Layout();
    }
    return lastSection;
}

void TGIS_IniFile::WriteString(const QString& _section, const QString& _ident,
                               const QString& _value)
{
    SectionDict* section = CachedSection(_section);
    if (section == nullptr) {
        // The pointer is taken only after Set, which may move the sections; the changed layout
        // then makes the next CachedSection look up afresh.
        lstSections.Set(_section, SectionDict());
        section = lstSections.Find(_section);
    }
    section->Set(_ident, _value);
}

void TGIS_IniFile::ReadSection(const QString& _section, core::TStringList& _strings) const
{
    ReadSectionValues(_section, _strings);
}

void TGIS_IniFile::ReadSectionValues(const QString& _section, core::TStringList& _strings) const
{
    // EndUpdate runs on both the normal and the failing path, so a throwing Add never leaves
    // _strings locked in an update.
    _strings.BeginUpdate();
    try {
        _strings.Clear();
        if (const SectionDict* section = lstSections.Find(_section)) {
            for (const auto& entry : section->Entries())
                _strings.Add(entry.Key + QLatin1Char('=') + entry.Value);
        }
    } catch (...) {
        _strings.EndUpdate();
        throw;
    }
    _strings.EndUpdate();
}

void TGIS_IniFile::ReadSections(core::TStringList& _strings) const
{
    for (const auto& entry : lstSections.Entries())
        _strings.Add(entry.Key);
}

void TGIS_IniFile::EraseSection(const QString& _section)
{
    ForgetCache();
    lstSections.Remove(_section);
}

void TGIS_IniFile::DeleteKey(const QString& _section, const QString& _ident)
{
    // A missing section does nothing; it is not created.
    if (SectionDict* section = CachedSection(_section))
        section->Remove(_ident);
}

bool TGIS_IniFile::TestSection(const QString& _section) const
{
    return lstSections.Contains(_section);
}

bool TGIS_IniFile::ValueExists(const QString& _section, const QString& _ident) const
{
    const SectionDict* section = lstSections.Find(_section);
    return section != nullptr && section->Contains(_ident);
}

int TGIS_IniFile::SectionKeyCount(const QString& _section) const
{
    const SectionDict* section = lstSections.Find(_section);
    return section ? section->Count() : 0;
}

void TGIS_IniFile::Clear()
{
    ForgetCache();
    lstSections.Clear();
}

// Lines are trimmed, and empty or ";" lines are skipped. Keys before the first section and lines
// without "=" are ignored. The first "=" splits, so "Key = x = y" gives key "Key" and value "x =
// y".
TGIS_IniFile::SectionMap TGIS_IniFile::Parse(const core::TStringList& _list)
{
    SectionMap result;
    SectionDict* current = nullptr;
    QString currentName;
    for (int i = 0; i < _list.Count(); ++i) {
        const QString line = core::Trim(_list[i]);
        if (line.isEmpty() || line.front() == QLatin1Char(';'))
            continue;
        if (line.front() == QLatin1Char('[') && line.back() == QLatin1Char(']')) {
            // "[ Main ]" names the section "Main"; "[]" names it with the empty string.
            currentName = core::Trim(line.mid(1, line.size() - 2));
            if (!result.Add(currentName, SectionDict()))
                throw core::EListError(core::MsgDuplicatesNotAllowed);
            // current is taken after Add, because adding a section may move the ones already in
            // result.
            current = result.Find(currentName);
            continue;
        }
        if (current == nullptr)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = core::TrimRight(line.left(eq));
        const QString value = core::TrimLeft(line.mid(eq + 1));
        if (!current->Add(key, value))
            throw core::EListError(core::MsgDuplicatesNotAllowed);
    }
    return result;
}

void TGIS_IniFile::SetStrings(const core::TStringList& _list)
{
    // Parse aside: a failing parse must not leave half a content behind that a
    // later save would write.
    SectionMap parsed = Parse(_list);
    ForgetCache();
    lstSections = std::move(parsed);
}

QStringList TGIS_IniFile::Lines() const
{
    QStringList result;
    // One buffer is reused for every section's key lines; each section contributes "[name]", its
    // sorted lines and one empty line.
    QStringList lines;
    for (const auto& section : lstSections.Entries()) {
        result.append(QLatin1Char('[') + section.Key + QLatin1Char(']'));
        lines.clear();
        lines.reserve(section.Value.Count());
        for (const auto& entry : section.Value.Entries()) {
            QString line;
            line.reserve(entry.Key.size() + 1 + entry.Value.size());
            line.append(entry.Key).append(QLatin1Char('=')).append(entry.Value);
            lines.append(std::move(line));
        }
        // The string list's collation, so files are sorted as its Sort sorts them.
        std::sort(lines.begin(), lines.end(), [](const QString& _a, const QString& _b) {
            return core::CollateText(_a, _b) < 0;
        });
        result.append(lines);
        result.append(QString());
    }
    return result;
}

void TGIS_IniFile::GetStrings(core::TStringList& _list) const
{
    const QStringList lines = Lines();
    _list.BeginUpdate();
    try {
        _list.AddStrings(lines);
    } catch (...) {
        _list.EndUpdate();
        throw;
    }
    _list.EndUpdate();
}

QString TGIS_IniFile::Text() const
{
    return Lines().join(QStringLiteral("\r\n"));
}

QByteArray TGIS_IniFile::FileBytes() const
{
    const QStringList lines = Lines();
    // 3 bytes of mark and 2 of leading CR LF, plus each line and its CR LF. The UTF-16 length
    // undercounts non-ASCII UTF-8, so an eighth more is reserved. Example: [A] with k=v gives
    // lines "[A]", "k=v", "" and 5 + 5 + 5 + 2 = 17 bytes, exactly what is written.
    qsizetype size = 3 + 2;
    for (const QString& line : lines)
        size += line.size() + 2;
    QByteArray bytes;
    bytes.reserve(size + size / 8);
    bytes.append("\xEF\xBB\xBF");
    // A file written from at least one section begins with an empty line; every
    // line, the last included, ends with CR LF.
    if (!lines.isEmpty() && !lines.front().isEmpty())
        bytes.append("\r\n");
    for (const QString& line : lines) {
        bytes.append(line.toUtf8());
        bytes.append("\r\n");
    }
    return bytes;
}

void TGIS_IniFile::UpdateFile()
{
    core::AtomicWriteFile(fileName, FileBytes());
}
