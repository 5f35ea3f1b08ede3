#pragma once

// What the readers and writers of section and group keys share inside the
// configuration unit: the key layout of a configuration, key names with their
// companion keys, and the group a write compares against.

#include "GisConfig.h"

#include <memory>

namespace gis::keys {

/// Key layout: typed values with companion keys, texts, or only the keys that
/// every layout has.
enum class Layout
{
    Typed,
    Text,
    Other,
};

Layout LayoutOf(const TGIS_Config& _cfg);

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

} // namespace gis::keys
