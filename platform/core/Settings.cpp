/*
 * Builds a Settings value from built-in defaults, then from a Qt INI file, then from environment
 * variables, each later source overwriting earlier ones field by field. One process-wide copy is
 * kept behind a mutex. Load copies every key of the file into a string map so other modules can
 * read keys unknown here. It then applies the known keys through setter lambdas that trim,
 * validate and log. SetCurrentSettings replaces the shared copy and then switches the ANSI code
 * page.
 */
#include "core/Settings.h"

#include "core/CodePage.h"
#include "core/Logger.h"
#include "core/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>

namespace core {

namespace {

QString HomeFolder()
{
    return QDir::homePath();
}

bool ParsePort(const QString& text, int& port)
{
    int v = 0;
    // The text is trimmed and must lie in 1..65535. port is written only on success, so a bad
    // value leaves the earlier one in place.
    if (!TryStrToInt(Trim(text), v) || v < 1 || v > 65535)
        return false;
    port = v;
    return true;
}

void ApplyPort(const QString& text, const QString& what, int& port)
{
    // The warning reports the value that is kept, the default or the one from the file.
    if (!ParsePort(text, port))
        TGIS_Logger::AsWarning(QStringLiteral("Settings"),
                               QStringLiteral("Bad %1: \"%2\"; kept %3").arg(what, text).arg(port));
}

void ApplyCodePage(const QString& text, const QString& what, int& codePage)
{
    int v = 0;
    // An explicit 0 is refused before IsValidCodePage is asked, so it keeps the current code page
    // and logs a warning.
    if (TryStrToInt(Trim(text), v) && v != 0 && IsValidCodePage(v)) {
        codePage = v;
        return;
    }
    TGIS_Logger::AsWarning(QStringLiteral("Settings"),
                           QStringLiteral("Bad %1: \"%2\"; kept %3").arg(what, text).arg(codePage));
}

QMutex& CurrentMutex()
{
    // Function-local statics are built on first call, so use from other files' static initializers
    // meets no order problem.
    static QMutex m;
    return m;
}

Settings& CurrentStore()
{
    static Settings s;
    return s;
}

} // namespace

Settings::Settings()
    : FAppServerHost(QStringLiteral("127.0.0.1")), FAppServerPort(59045),
      FPhotoServerHost(QStringLiteral("127.0.0.1")), FPhotoServerPort(5000),
      FPublicDocuments(HomeFolder() + QStringLiteral("/.local/share/FacadePhoto/Documents")),
      FAnsiCodePage(65001)
{
}

QString Settings::DefaultFilePath()
{
    return HomeFolder() + QStringLiteral("/.config/FacadePhoto/client.ini");
}

Settings Settings::Load()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A set FPC_SETTINGS_FILE wins even when empty; an empty name then reads no file and gives
    // pure defaults plus environment.
    const QString file = env.value(QStringLiteral("FPC_SETTINGS_FILE"), DefaultFilePath());
    return Load(file, env);
}

Settings Settings::Load(const QString& filePath, const QProcessEnvironment& environment)
{
    Settings s;
    // A missing path, or one naming a folder, leaves the defaults and an empty FFilePath.
    if (!filePath.isEmpty() && QFileInfo(filePath).isFile()) {
        s.FFilePath = filePath;
        QSettings ini(filePath, QSettings::IniFormat);
        for (const QString& key : ini.allKeys()) {
            // An unquoted value with commas comes back as a list: keep the text.
            const QVariant v = ini.value(key);
            s.FValues.insert(key, v.typeId() == QMetaType::QStringList
                                      ? v.toStringList().join(QLatin1Char(','))
                                      : v.toString());
        }
    }
    // Applies only keys present in the file. A present but blank value still reaches the setter,
    // and the host and folder setters ignore it.
    const auto fromFile = [&](const char* key, const QString& what, auto apply) {
        const QString k = QString::fromLatin1(key);
        if (s.FValues.contains(k))
            apply(s.FValues.value(k), what);
    };
    const auto fromEnv = [&](const char* name, auto apply) {
        const QString n = QString::fromLatin1(name);
        if (environment.contains(n))
            apply(environment.value(n), n);
    };
    // Each factory returns a setter bound by reference to one field of s, which lives until Load
    // returns.
    const auto host = [](QString& target) {
        return [&target](const QString& v, const QString&) {
            if (!Trim(v).isEmpty())
                target = Trim(v);
        };
    };
    const auto port = [](int& target) {
        return [&target](const QString& v, const QString& what) { ApplyPort(v, what, target); };
    };
    const auto codePage = [](int& target) {
        return [&target](const QString& v, const QString& what) { ApplyCodePage(v, what, target); };
    };
    const auto folder = [](QString& target) {
        return [&target](const QString& v, const QString&) {
            // cleanPath removes ".", ".." and doubled separators, so "/a/./b/" is stored as
            // "/a/b".
            if (!Trim(v).isEmpty())
                target = QDir::cleanPath(Trim(v));
        };
    };

    fromFile("AppServer/Host", QStringLiteral("AppServer/Host"), host(s.FAppServerHost));
    fromFile("AppServer/Port", QStringLiteral("AppServer/Port"), port(s.FAppServerPort));
    fromFile("PhotoServer/Host", QStringLiteral("PhotoServer/Host"), host(s.FPhotoServerHost));
    fromFile("PhotoServer/Port", QStringLiteral("PhotoServer/Port"), port(s.FPhotoServerPort));
    fromFile("Paths/PublicDocuments", QStringLiteral("Paths/PublicDocuments"),
             folder(s.FPublicDocuments));
    fromFile("Text/AnsiCodePage", QStringLiteral("Text/AnsiCodePage"), codePage(s.FAnsiCodePage));

    // The environment is applied after the file, so a valid variable overrides the file's value
    // and an invalid one leaves it, with a warning naming the variable.
    fromEnv("FPC_APP_SERVER_HOST", host(s.FAppServerHost));
    fromEnv("FPC_APP_SERVER_PORT", port(s.FAppServerPort));
    fromEnv("FPC_PHOTO_SERVER_HOST", host(s.FPhotoServerHost));
    fromEnv("FPC_PHOTO_SERVER_PORT", port(s.FPhotoServerPort));
    fromEnv("FPC_PUBLIC_DOCUMENTS", folder(s.FPublicDocuments));
    fromEnv("FPC_ANSI_CODE_PAGE", codePage(s.FAnsiCodePage));
    return s;
}

QString Settings::Value(const QString& key, const QString& def) const
{
    return FValues.value(key, def);
}

const Settings& CurrentSettings()
{
    QMutexLocker lock(&CurrentMutex());
    return CurrentStore();
}

void SetCurrentSettings(const Settings& settings)
{
    {
        QMutexLocker lock(&CurrentMutex());
        CurrentStore() = settings;
    }
    // Applied after the lock is released; 0 or an unknown code page leaves the current one.
    if (settings.AnsiCodePage() != 0 && IsValidCodePage(settings.AnsiCodePage()))
        SetAnsiCodePage(settings.AnsiCodePage());
}

} // namespace core
