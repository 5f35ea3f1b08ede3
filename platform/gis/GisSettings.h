#pragma once

// The pack's global settings store: advanced settings by name
// ("TGIS_Viewer.UpgradeProject", "TGIS_LayerWMS.MaxWidth", ...), kept as texts.
// Process-wide and thread-safe. At start-up the store is empty; the application
// may fill it from its settings (LoadGlobalSettings) or set values directly.

#include <QString>
#include <QStringList>

/// Text of a setting; def when it is absent or empty.
QString ReadGlobalSetting(const QString& _name, const QString& _def = QString());
/// Boolean setting: "YES", "TRUE", "1" read as true, "NO", "FALSE", "0" as false
/// (any case); anything else gives def.
bool ReadGlobalSettingBoolean(const QString& _name, bool _def);
/// Integer setting; def when absent, empty or not a whole number.
int ReadGlobalSettingInteger(const QString& _name, int _def);
/// Floating-point setting ("." decimal separator); def when absent or unreadable.
double ReadGlobalSettingFloat(const QString& _name, double _def);

/// Sets a setting; an empty value removes it.
void WriteGlobalSetting(const QString& _name, const QString& _value);
void WriteGlobalSettingBoolean(const QString& _name, bool _value);
void WriteGlobalSettingInteger(const QString& _name, int _value);
/// Removes every setting.
void ClearGlobalSettings();
/// Adds name=value lines (later lines win).
void LoadGlobalSettings(const QStringList& _lines);
