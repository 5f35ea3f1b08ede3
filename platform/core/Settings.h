#pragma once

// core::Settings: the client's settings, read once at start-up.
//
// File: ~/.config/FacadePhoto/client.ini (Qt INI format) with the keys
//   AppServer/Host (default "127.0.0.1"), AppServer/Port (59045),
//   PhotoServer/Host ("127.0.0.1"), PhotoServer/Port (5000),
//   Paths/PublicDocuments (~/.local/share/FacadePhoto/Documents),
//   Text/AnsiCodePage (65001).
// Environment overrides (they win): FPC_APP_SERVER_HOST, FPC_APP_SERVER_PORT,
//   FPC_PHOTO_SERVER_HOST, FPC_PHOTO_SERVER_PORT, FPC_PUBLIC_DOCUMENTS,
//   FPC_ANSI_CODE_PAGE; FPC_SETTINGS_FILE names another settings file.
// Bad values (a port that is no number in 1..65535, an unknown code page) keep the
// default and log a warning. Other modules read their own keys with Value().

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QVariant>

namespace core {

class Settings
{
public:
    /// The defaults.
    Settings();
    /// Reads the default file (or FPC_SETTINGS_FILE) and the process environment.
    static Settings Load();
    /// Reads a given file (missing: defaults) and environment.
    static Settings Load(const QString& filePath, const QProcessEnvironment& environment);
    /// ~/.config/FacadePhoto/client.ini
    static QString DefaultFilePath();

    QString AppServerHost() const { return FAppServerHost; }
    void SetAppServerHost(const QString& v) { FAppServerHost = v; }
    int AppServerPort() const { return FAppServerPort; }
    void SetAppServerPort(int v) { FAppServerPort = v; }
    QString PhotoServerHost() const { return FPhotoServerHost; }
    void SetPhotoServerHost(const QString& v) { FPhotoServerHost = v; }
    int PhotoServerPort() const { return FPhotoServerPort; }
    void SetPhotoServerPort(int v) { FPhotoServerPort = v; }
    /// The shared public documents folder (project files live here).
    QString PublicDocuments() const { return FPublicDocuments; }
    void SetPublicDocuments(const QString& v) { FPublicDocuments = v; }
    int AnsiCodePage() const { return FAnsiCodePage; }
    void SetAnsiCodePage(int v) { FAnsiCodePage = v; }

    /// Any key of the file ("Group/Key"), or def when absent.
    QString Value(const QString& key, const QString& def = QString()) const;
    void SetValue(const QString& key, const QString& value) { FValues.insert(key, value); }
    /// The file that was read (empty for defaults).
    QString FilePath() const { return FFilePath; }

private:
    QString FAppServerHost;
    int FAppServerPort;
    QString FPhotoServerHost;
    int FPhotoServerPort;
    QString FPublicDocuments;
    int FAnsiCodePage;
    QMap<QString, QString> FValues;
    QString FFilePath;
};

/// The settings the application uses (the defaults until SetCurrentSettings).
const Settings& CurrentSettings();
/// Replaces them and applies the ANSI code page.
void SetCurrentSettings(const Settings& settings);

} // namespace core
