#pragma once

// A plain model of an INI text for fuzz targets: sections in the order first
// made, each with its keys in the order first written; names compared after
// lower-casing; lines parsed by the INI rules (trimmed; ";" comments; "[name]"
// sections; key=value lines inside a section; a repeated name is an error).

#include "core/Text.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace fuzzmodel {

struct ModelSection
{
    QString name;
    std::vector<std::pair<QString, QString>> keys;
};

class Model
{
public:
    std::vector<ModelSection> sections;

    ModelSection* Find(const QString& name)
    {
        for (auto& s : sections)
            if (s.name.toLower() == name.toLower())
                return &s;
        return nullptr;
    }
    static std::pair<QString, QString>* Key(ModelSection& s, const QString& key)
    {
        for (auto& k : s.keys)
            if (k.first.toLower() == key.toLower())
                return &k;
        return nullptr;
    }
    void Write(const QString& sec, const QString& key, const QString& value)
    {
        ModelSection* s = Find(sec);
        if (!s) {
            sections.push_back({sec, {}});
            s = &sections.back();
        }
        if (auto* k = Key(*s, key))
            k->second = value;
        else
            s->keys.emplace_back(key, value);
    }
    std::optional<QString> Read(const QString& sec, const QString& key)
    {
        ModelSection* s = Find(sec);
        if (!s)
            return std::nullopt;
        auto* k = Key(*s, key);
        return k ? std::optional<QString>(k->second) : std::nullopt;
    }
    void Erase(const QString& sec)
    {
        for (auto it = sections.begin(); it != sections.end(); ++it)
            if (it->name.toLower() == sec.toLower()) {
                sections.erase(it);
                return;
            }
    }
    void Delete(const QString& sec, const QString& key)
    {
        if (ModelSection* s = Find(sec))
            for (auto it = s->keys.begin(); it != s->keys.end(); ++it)
                if (it->first.toLower() == key.toLower()) {
                    s->keys.erase(it);
                    return;
                }
    }
    // The parse of INI lines; nullopt for a repeated section or key.
    static std::optional<Model> Parse(const QStringList& lines)
    {
        Model m;
        ModelSection* current = nullptr;
        for (const QString& raw : lines) {
            const QString line = core::Trim(raw);
            if (line.isEmpty() || line.front() == QLatin1Char(';'))
                continue;
            if (line.front() == QLatin1Char('[') && line.back() == QLatin1Char(']')) {
                const QString name = core::Trim(line.mid(1, line.size() - 2));
                if (m.Find(name))
                    return std::nullopt;
                m.sections.push_back({name, {}});
                current = &m.sections.back();
                continue;
            }
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (!current || eq < 0)
                continue;
            const QString key = core::TrimRight(line.left(eq));
            if (Key(*current, key))
                return std::nullopt;
            current->keys.emplace_back(key, core::TrimLeft(line.mid(eq + 1)));
        }
        return m;
    }
};

} // namespace fuzzmodel
