#pragma once

// TGIS_IniFile: one INI text held in memory, read once from its file and written
// back whole by UpdateFile. Section names and keys are looked up ignoring case
// (full Unicode lower-casing) and keep the case they were first written with.
// Values are plain texts: escaping belongs to the configuration forms.

#include "core/StringList.h"

#include <QString>

class TGIS_IniFile
{
public:
    /// Reads _fileName when it names an existing file; an empty or missing name
    /// gives an empty content. A repeated section, or a key repeated within a
    /// section, raises core::EListError "Duplicates not allowed".
    explicit TGIS_IniFile(const QString& _fileName);
    virtual ~TGIS_IniFile();

    TGIS_IniFile(const TGIS_IniFile&) = delete;
    TGIS_IniFile& operator=(const TGIS_IniFile&) = delete;

    QString FileName() const { return fileName; }

    virtual QString ReadString(const QString& _section, const QString& _ident,
                               const QString& _default);
    /// Creates the section (appended to the section order) when it does not exist.
    virtual void WriteString(const QString& _section, const QString& _ident, const QString& _value);
    /// Both clear _strings and fill it with the section's key=value lines.
    virtual void ReadSection(const QString& _section, core::TStringList& _strings) const;
    virtual void ReadSectionValues(const QString& _section, core::TStringList& _strings) const;
    /// Appends the section names in section order (_strings is not cleared).
    virtual void ReadSections(core::TStringList& _strings) const;
    virtual void EraseSection(const QString& _section);
    /// The section stays, also when it becomes empty.
    virtual void DeleteKey(const QString& _section, const QString& _ident);
    /// Writes the content (UTF-8 with a mark, CR LF) to the file. The text goes to a
    /// temporary file beside it first, so a failed write leaves the old file intact.
    virtual void UpdateFile();

    bool TestSection(const QString& _section) const;
    bool ValueExists(const QString& _section, const QString& _ident) const;
    /// Number of keys of a section, 0 when it does not exist.
    int SectionKeyCount(const QString& _section) const;
    void Clear();

    /// Replaces the content by the parse of _list. On a parse error the previous
    /// content is kept and the error is raised.
    void SetStrings(const core::TStringList& _list);
    /// Appends the content as INI lines: each section's name line, its key=value
    /// lines sorted by the string list's collation, and an empty line.
    void GetStrings(core::TStringList& _list) const;
    /// The lines GetStrings gives, joined with CR LF.
    QString Text() const;
    /// The bytes UpdateFile writes.
    QByteArray FileBytes() const;

private:
    using SectionDict = core::CaseInsensitiveDictionary<QString>;
    using SectionMap = core::CaseInsensitiveDictionary<SectionDict>;

    static SectionMap Parse(const core::TStringList& _list);
    QStringList Lines() const;
    void ForgetCache();

    SectionMap lstSections; // also keeps the order sections were first read or created
    QString fileName;
    /// The section of that name through the cache of the last one used; null
    /// when there is none.
    SectionDict* CachedSection(const QString& _section);
    QString lastSectionName;
    SectionDict* lastSection = nullptr;
    quint64 lastLayout = 0; // lstSections.Layout() when lastSection was found
};
