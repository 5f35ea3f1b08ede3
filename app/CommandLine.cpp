/*
 * Builds the help text from a table of settings, one row per setting with its key, its environment
 * variable and its default. The defaults come from a core::Settings made with its default
 * constructor. AsksForHelp scans the arguments for either help flag.
 */
#include "CommandLine.h"

#include "core/Settings.h"

#include <cstring>

namespace app {

namespace {

struct SettingLine
{
    const char* what;
    const char* key;
    const char* environment; // empty: the file only
    QString defaultValue;
};

} // namespace

QString HelpText()
{
    const core::Settings defaults;
    // The time-out's default is written here as a literal, not taken from core::Settings like the
    // other rows.
    const SettingLine lines[] = {
        {"application server host", "AppServer/Host", "FPC_APP_SERVER_HOST",
         defaults.AppServerHost()},
        {"application server port", "AppServer/Port", "FPC_APP_SERVER_PORT",
         QString::number(defaults.AppServerPort())},
        {"photo server host", "PhotoServer/Host", "FPC_PHOTO_SERVER_HOST",
         defaults.PhotoServerHost()},
        {"photo server port", "PhotoServer/Port", "FPC_PHOTO_SERVER_PORT",
         QString::number(defaults.PhotoServerPort())},
        {"shared public documents folder", "Paths/PublicDocuments", "FPC_PUBLIC_DOCUMENTS",
         defaults.PublicDocuments()},
        {"system ANSI code page", "Text/AnsiCodePage", "FPC_ANSI_CODE_PAGE",
         QString::number(defaults.AnsiCodePage())},
        {"remote call time-out (ms)", "AppServer/TimeoutMs", "", QStringLiteral("30000")},
    };
    QString text = QStringLiteral(
        "Usage: facadephoto [--help]\n"
        "\n"
        "The facade photo client: log in to the application server, pick a project,\n"
        "look around in its 360-degree photos and save facade images of parcels.\n"
        "\n");
    text += QStringLiteral("Settings are read from %1\n").arg(core::Settings::DefaultFilePath());
    text += QStringLiteral(
        "(FPC_SETTINGS_FILE names another file); environment variables override them:\n\n");
    for (const SettingLine& l : lines) {
        // An empty variable name is tested by its first character; the time-out row has none and
        // shows "(file only)".
        const QString env =
            *l.environment ? QString::fromLatin1(l.environment) : QStringLiteral("(file only)");
        // The width -22 left-aligns the key and pads it to 22 characters, so "AppServer/Host" (14)
        // gets 8 spaces. The second arg call fills %2, %3 and %4 in one pass, so a % inside the
        // description or the default is not read as a placeholder.
        text += QStringLiteral("  %1  %2\n      %3, default %4\n")
                    .arg(QLatin1String(l.key), -22)
                    .arg(env, QLatin1String(l.what), l.defaultValue);
    }
    return text;
}

bool AsksForHelp(int argc, const char* const* argv)
{
    // Starts at 1 to skip the program name. An exact "--help" or "-h" anywhere counts, but
    // "--help=x" does not.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

} // namespace app
