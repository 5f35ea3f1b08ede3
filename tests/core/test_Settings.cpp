/*
 * Checks how Settings are built. Built-in defaults apply when the ini file is missing, the file's
 * values override them, and environment variables override the file unless their value is bad. It
 * then makes loaded settings current and checks that the global code page follows.
 */
#include "core/CodePage.h"
#include "core/Settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace core;

TEST(Settings, DefaultsFileAndEnvironment)
{
    QTemporaryDir dir;
    // A missing file and an empty environment give defaults only. PublicDocuments lies under the
    // user's .local/share folder.
    const Settings defaults =
        Settings::Load(dir.filePath(QStringLiteral("none.ini")), QProcessEnvironment());
    EXPECT_EQ(defaults.AppServerHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(defaults.AppServerPort(), 59045);
    EXPECT_EQ(defaults.PhotoServerHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(defaults.PhotoServerPort(), 5000);
    EXPECT_TRUE(
        defaults.PublicDocuments().endsWith(QStringLiteral("/.local/share/FacadePhoto/Documents")));
    EXPECT_EQ(defaults.AnsiCodePage(), 65001);

    const QString ini = dir.filePath(QStringLiteral("client.ini"));
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file has a non-numeric port, a value with a comma and a trailing slash, and a section no
    // accessor reads, which is still reachable through Value.
    f.write("[AppServer]\nHost=10.0.0.5\nPort=7000\n[PhotoServer]\nPort=notaport\n"
            "[Paths]\nPublicDocuments=/srv/my,docs/\n[Text]\nAnsiCodePage=1252\n[Other]\nKey=v\n");
    f.close();
    QProcessEnvironment env;
    env.insert(QStringLiteral("FPC_APP_SERVER_PORT"), QStringLiteral("7100"));
    env.insert(QStringLiteral("FPC_PHOTO_SERVER_HOST"), QStringLiteral("photos.local"));
    env.insert(QStringLiteral("FPC_ANSI_CODE_PAGE"), QStringLiteral("99999"));
    const Settings s = Settings::Load(ini, env);
    EXPECT_EQ(s.AppServerHost(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(s.AppServerPort(), 7100); // environment wins
    EXPECT_EQ(s.PhotoServerHost(), QStringLiteral("photos.local"));
    EXPECT_EQ(s.PhotoServerPort(), 5000); // bad value keeps the default
    // The value is read whole, so the comma stays, and the trailing slash is dropped.
    EXPECT_EQ(s.PublicDocuments(), QStringLiteral("/srv/my,docs"));
    EXPECT_EQ(s.AnsiCodePage(), 1252); // bad override ignored
    EXPECT_EQ(s.Value(QStringLiteral("Other/Key")), QStringLiteral("v"));
    // A missing key gives the default passed in.
    EXPECT_EQ(s.Value(QStringLiteral("Other/None"), QStringLiteral("d")), QStringLiteral("d"));

    // Both globals are saved first and restored at the end so later tests see them unchanged;
    // setting current settings also sets the ANSI code page.
    const int savedCp = AnsiCodePage();
    const Settings savedSettings = CurrentSettings();
    SetCurrentSettings(s);
    EXPECT_EQ(AnsiCodePage(), 1252);
    EXPECT_EQ(CurrentSettings().AppServerPort(), 7100);
    SetCurrentSettings(savedSettings);
    SetAnsiCodePage(savedCp);
}
