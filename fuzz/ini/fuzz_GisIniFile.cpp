// The INI file API against a model of sections and keys. The input is a
// script, one command a line, fields separated by "|":
//   w|section|key|value   WriteString      r|section|key   ReadString
//   d|section|key         DeleteKey        e|section       EraseSection
//   v|section             ReadSectionValues  s             ReadSections
//   q|section             TestSection and SectionKeyCount
//   x|section|key         ValueExists      c               Clear
//   t                     the text forms, and the text read back
//   p                     SetStrings with the lines that follow, up to "."
// Every answer must be the model's; the model is a list of sections in the
// order first made, each a list of keys in the order first written, names
// compared after lower-casing.

#include "../support/IniModel.h"
#include "GisIniFiles.h"
#include "core/Exceptions.h"
#include "core/Text.h"

#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace {

using fuzzmodel::Model;
using fuzzmodel::ModelSection;

[[noreturn]] void Fail(const char* what, const QString& detail = QString())
{
    std::fprintf(stderr, "INI model mismatch: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

QStringList SortedValues(const ModelSection& s)
{
    QStringList out;
    for (const auto& [k, v] : s.keys)
        out.append(k + QLatin1Char('=') + v);
    out.sort();
    return out;
}

void CheckSections(const TGIS_IniFile& ini, const Model& model)
{
    core::TStringList names;
    names.Add(QStringLiteral("kept"));
    ini.ReadSections(names); // appends
    QStringList expected{QStringLiteral("kept")};
    for (const auto& s : model.sections)
        expected.append(s.name);
    if (names.ToStringList() != expected)
        Fail("ReadSections", names.ToStringList().join(QLatin1Char(',')));
}

// Every question the file answers about its whole content.
void CheckAll(TGIS_IniFile& ini, Model& model)
{
    CheckSections(ini, model);
    for (const auto& s : model.sections) {
        core::TStringList values;
        ini.ReadSectionValues(s.name, values);
        QStringList got = values.ToStringList();
        got.sort();
        if (got != SortedValues(s))
            Fail("ReadSectionValues", s.name);
        if (ini.SectionKeyCount(s.name) != int(s.keys.size()) || !ini.TestSection(s.name))
            Fail("SectionKeyCount", s.name);
        for (const auto& [k, v] : s.keys)
            if (ini.ReadString(s.name, k, QStringLiteral("\x01")) != v)
                Fail("ReadString after listing", s.name + QLatin1Char('/') + k);
    }
}

void CheckText(TGIS_IniFile& ini, Model& model)
{
    const QString text = ini.Text();
    core::TStringList lines;
    ini.GetStrings(lines);
    if (lines.ToStringList().join(QStringLiteral("\r\n")) != text)
        Fail("Text and GetStrings differ");
    // Each section: its name, its keys sorted by the list's collation, an empty line.
    const QStringList list = lines.ToStringList();
    qsizetype at = 0;
    for (const auto& s : model.sections) {
        if (at >= list.size() || list[at] != QLatin1Char('[') + s.name + QLatin1Char(']'))
            Fail("section line", s.name);
        ++at;
        for (size_t i = 0; i < s.keys.size(); ++i, ++at) {
            if (at >= list.size())
                Fail("key lines", s.name);
            if (i > 0 && core::CollateText(list[at - 1], list[at]) > 0)
                Fail("key order", list[at]);
        }
        if (at >= list.size() || !list[at].isEmpty())
            Fail("empty line after", s.name);
        ++at;
    }
    if (at != list.size())
        Fail("lines after the last section");
    QByteArray bytes("\xEF\xBB\xBF");
    if (!list.isEmpty())
        bytes += "\r\n" + text.toUtf8() + "\r\n";
    if (ini.FileBytes() != bytes)
        Fail("FileBytes");
    // The text reads back to the same content.
    TGIS_IniFile again{QString()};
    again.SetStrings(lines);
    const std::optional<Model> parsed = Model::Parse(list);
    if (!parsed)
        Fail("own text has duplicates");
    Model copy = *parsed;
    if (copy.sections.size() != model.sections.size())
        Fail("sections read back");
    for (size_t i = 0; i < copy.sections.size(); ++i)
        if (copy.sections[i].name != model.sections[i].name ||
            SortedValues(copy.sections[i]) != SortedValues(model.sections[i]))
            Fail("text read back", model.sections[i].name);
    CheckAll(again, copy);
}

// Names and values that the text form keeps as they are: trimmed, on one line,
// keys without "=" and without the marks of comments and sections.
QString Field(const QStringList& f, int i, bool key)
{
    QString s = i < f.size() ? f[i] : QString();
    s.remove(QLatin1Char('\r'));
    if (key) {
        s.remove(QLatin1Char('='));
        s.remove(QLatin1Char(';'));
        s.remove(QLatin1Char('['));
    }
    return core::Trim(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QStringList script =
        QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size))
            .split(QLatin1Char('\n'));
    TGIS_IniFile ini{QString()};
    Model model;
    const QString def = QStringLiteral("\x01");
    for (qsizetype n = 0; n < script.size(); ++n) {
        const QStringList f = script[n].split(QLatin1Char('|'));
        const QString cmd = f[0].trimmed();
        const QString sec = Field(f, 1, false);
        const QString key = Field(f, 2, true);
        if (cmd == QLatin1String("w")) {
            const QString value = Field(f, 3, false);
            ini.WriteString(sec, key, value);
            model.Write(sec, key, value);
        } else if (cmd == QLatin1String("r")) {
            const std::optional<QString> want = model.Read(sec, key);
            if (ini.ReadString(sec, key, def) != want.value_or(def))
                Fail("ReadString", sec + QLatin1Char('/') + key);
        } else if (cmd == QLatin1String("d")) {
            ini.DeleteKey(sec, key);
            model.Delete(sec, key);
        } else if (cmd == QLatin1String("e")) {
            ini.EraseSection(sec);
            model.Erase(sec);
        } else if (cmd == QLatin1String("v")) {
            core::TStringList values;
            values.Add(QStringLiteral("kept?"));
            ini.ReadSectionValues(sec, values);
            QStringList got = values.ToStringList();
            got.sort();
            const ModelSection* s = model.Find(sec);
            if (got != (s ? SortedValues(*s) : QStringList()))
                Fail("ReadSectionValues", sec);
        } else if (cmd == QLatin1String("s")) {
            CheckSections(ini, model);
        } else if (cmd == QLatin1String("q")) {
            const ModelSection* s = model.Find(sec);
            if (ini.TestSection(sec) != (s != nullptr) ||
                ini.SectionKeyCount(sec) != (s ? int(s->keys.size()) : 0))
                Fail("TestSection", sec);
        } else if (cmd == QLatin1String("x")) {
            if (ini.ValueExists(sec, key) != model.Read(sec, key).has_value())
                Fail("ValueExists", sec + QLatin1Char('/') + key);
        } else if (cmd == QLatin1String("c")) {
            ini.Clear();
            model.sections.clear();
        } else if (cmd == QLatin1String("t")) {
            CheckText(ini, model);
        } else if (cmd == QLatin1String("p")) {
            QStringList lines;
            while (++n < script.size() && script[n] != QLatin1String("."))
                lines.append(script[n]);
            const std::optional<Model> parsed = Model::Parse(lines);
            try {
                ini.SetStrings(core::TStringList(lines));
            } catch (const core::EListError&) {
                if (parsed)
                    Fail("SetStrings raised on a good text");
                continue; // the content stays as it was
            }
            if (!parsed)
                Fail("SetStrings took repeated names");
            model = *parsed;
        }
    }
    CheckAll(ini, model);
    CheckText(ini, model);
    return 0;
}
