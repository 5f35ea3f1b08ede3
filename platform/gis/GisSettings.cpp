/*
 * Keeps the global settings in one process-wide map guarded by a mutex. Names are folded to lower
 * case on every read and write, so lookups ignore case. Values are stored as text; the typed
 * readers trim the text and parse it, falling back to the caller's default. The typed writers
 * format values that the matching readers parse back.
 */
#include "gis/GisSettings.h"

#include "core/Text.h"

#include <QHash>
#include <mutex>

namespace {

struct SettingsStore
{
    std::mutex Lock;
    QHash<QString, QString> Values; // keys folded to lower case
};

SettingsStore& Store()
{
    // A function-local static is built on first use, and C++ makes that initialisation
    // thread-safe.
    static SettingsStore s;
    return s;
}

} // namespace

QString ReadGlobalSetting(const QString& _name, const QString& _def)
{
    SettingsStore& s = Store();
    std::lock_guard<std::mutex> guard(s.Lock);
    QString v = s.Values.value(_name.toLower());
    // Writes never store an empty value, so an empty result here means the name is absent.
    return v.isEmpty() ? _def : v;
}

bool ReadGlobalSettingBoolean(const QString& _name, bool _def)
{
    // An absent setting reads as an empty text, which matches neither list and gives _def.
    const QString v = core::Trim(ReadGlobalSetting(_name)).toUpper();
    if (v == QLatin1String("YES") || v == QLatin1String("TRUE") || v == QLatin1String("1"))
        return true;
    if (v == QLatin1String("NO") || v == QLatin1String("FALSE") || v == QLatin1String("0"))
        return false;
    return _def;
}

int ReadGlobalSettingInteger(const QString& _name, int _def)
{
    int value = 0;
    if (core::TryStrToInt(core::Trim(ReadGlobalSetting(_name)), value))
        return value;
    return _def;
}

double ReadGlobalSettingFloat(const QString& _name, double _def)
{
    double value = 0;
    if (core::TryDotStrToFloat(core::Trim(ReadGlobalSetting(_name)), value))
        return value;
    return _def;
}

void WriteGlobalSetting(const QString& _name, const QString& _value)
{
    SettingsStore& s = Store();
    std::lock_guard<std::mutex> guard(s.Lock);
    if (_value.isEmpty())
        s.Values.remove(_name.toLower());
    else
        s.Values.insert(_name.toLower(), _value);
}

void WriteGlobalSettingBoolean(const QString& _name, bool _value)
{
    // Stored as TRUE or FALSE, which ReadGlobalSettingBoolean reads back.
    WriteGlobalSetting(_name, _value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
}

void WriteGlobalSettingInteger(const QString& _name, int _value)
{
    WriteGlobalSetting(_name, QString::number(_value));
}

void ClearGlobalSettings()
{
    SettingsStore& s = Store();
    std::lock_guard<std::mutex> guard(s.Lock);
    s.Values.clear();
}

void LoadGlobalSettings(const QStringList& _lines)
{
    for (const QString& line : _lines) {
        int eq = line.indexOf(QLatin1Char('='));
        // Lines without '=' and lines starting with it have no name and are skipped.
        if (eq <= 0)
            continue;
        // Only the first '=' splits the line, so "A.B = x=y" stores "x=y" under "a.b". An empty
        // value removes the setting.
        WriteGlobalSetting(core::Trim(line.left(eq)), core::Trim(line.mid(eq + 1)));
    }
}
