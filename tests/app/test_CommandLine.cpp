/*
 * Checks the client's command-line help in three ways. The help text must name the settings file,
 * every settings key and its environment variable, and the default ports read from a
 * default-constructed Settings. Only an exact help option, in any position, may ask for help. Run
 * as child processes, the built client and the demo script must both print their help and exit
 * with code 0. RunToEnd starts a program without a window system and returns its exit code and
 * standard output, and the last test compares that output with HelpText.
 */
#include "CommandLine.h"
#include "core/Settings.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

TEST(CommandLine, HelpNamesTheSettingsFileEveryKeyAndEveryVariable)
{
    const QString help = app::HelpText();
    EXPECT_TRUE(help.contains(core::Settings::DefaultFilePath()));
    // Each settings key is listed next to the variable that overrides it. Streaming the name into
    // the failure makes the missing entry show.
    for (const char* name :
         {"FPC_SETTINGS_FILE", "AppServer/Host", "FPC_APP_SERVER_HOST", "AppServer/Port",
          "FPC_APP_SERVER_PORT", "PhotoServer/Host", "FPC_PHOTO_SERVER_HOST", "PhotoServer/Port",
          "FPC_PHOTO_SERVER_PORT", "Paths/PublicDocuments", "FPC_PUBLIC_DOCUMENTS",
          "Text/AnsiCodePage", "FPC_ANSI_CODE_PAGE", "AppServer/TimeoutMs"})
        EXPECT_TRUE(help.contains(QLatin1String(name))) << name;
    // Defaults come from the settings themselves.
    const core::Settings defaults;
    // The expected text has the form "default N", with N taken from the settings rather than
    // written as a literal, so a changed default port cannot break the check.
    EXPECT_TRUE(help.contains(QStringLiteral("default %1").arg(defaults.AppServerPort())));
    EXPECT_TRUE(help.contains(QStringLiteral("default %1").arg(defaults.PhotoServerPort())));
}

TEST(CommandLine, OnlyTheHelpOptionAsksForHelp)
{
    struct Case
    {
        std::vector<const char*> args;
        bool help;
    };
    // "--helpme" and "help" show that the match is exact and needs the dashes. "x --help" shows
    // that the option counts in any position, not only the first.
    const Case cases[] = {
        {{"facadephoto"}, false},
        {{"facadephoto", "--help"}, true},
        {{"facadephoto", "-h"}, true},
        {{"facadephoto", "x", "--help"}, true},
        {{"facadephoto", "--helpme"}, false},
        {{"facadephoto", "help"}, false},
    };
    // argv is the vector's own buffer, and argc is its size. The last argument labels any failing
    // case.
    for (const Case& c : cases)
        EXPECT_EQ(app::AsksForHelp(int(c.args.size()), c.args.data()), c.help) << c.args.back();
}

// Runs a program to its end; returns its exit code and standard output.
std::pair<int, QString> RunToEnd(const QString& program, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With both variables gone the child has no display to open, so a client that needed a window
    // before printing help would fail here.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // help needs no window system
    p.setProcessEnvironment(env);
    p.start(program, args);
    // A child that runs past 30 seconds, or one that crashes (checked below), yields -1, which
    // fails the comparison with 0.
    if (!p.waitForFinished(30000))
        return {-1, QString()};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput())};
}

TEST(CommandLine, ClientAndDemoScriptPrintTheirHelpAndExit)
{
    const auto [clientCode, clientOut] =
        RunToEnd(QStringLiteral(FPC_BINARY_DIR "/app/facadephoto"), {QStringLiteral("--help")});
    EXPECT_EQ(clientCode, 0);
    // The whole standard output must equal HelpText, so the client may print nothing else there.
    EXPECT_EQ(clientOut, app::HelpText());

    // The script sits three levels above the test data directory. cleanPath folds the ".." parts
    // into a plain path.
    const QString script =
        QDir::cleanPath(QStringLiteral(FPC_TEST_DATA_DIR "/../../../tools/run-demo"));
    const auto [demoCode, demoOut] = RunToEnd(script, {QStringLiteral("--help")});
    EXPECT_EQ(demoCode, 0);
    for (const char* name : {"--walk", "FPC_BUILD_DIR", "FPC_DEMO_DIR", "seed.json",
                             "FPC_APP_SERVER_PORT", "FPC_PUBLIC_DOCUMENTS", "facadephoto --help"})
        EXPECT_TRUE(demoOut.contains(QLatin1String(name))) << name;
    EXPECT_FALSE(demoOut.contains(QLatin1Char('#'))); // the text, not the comment marks
}

} // namespace
