// Start-up refusals of the reference server: folders that would expose its
// own files, and an image folder that another server holds.

#include "support/ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// The error a start raises, or "" when the server came up.
QString StartError(support::ServerProcess& server)
{
    // Start reports a refusal by throwing std::runtime_error. Its message is handed back so a case
    // can look for the words of the refusal, and an empty result means the server came up.
    // Exceptions of other types are not caught here.
    try {
        server.Start();
        return QString();
    } catch (const std::runtime_error& e) {
        return QString::fromUtf8(e.what());
    }
}

// Each test gets its own fixture, so every test starts with a fresh temporary folder, and that
// folder is removed when the test ends.
class ServerStartup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A Qt core application must exist before any ServerProcess is used, so it is ensured
        // before anything else.
        support::EnsureCoreApplication();
        ASSERT_TRUE(elsewhere.isValid());
    }

    // Folders outside the server's data folder, which is not known before a start.
    QTemporaryDir elsewhere;
};

TEST_F(ServerStartup, APhotoFolderThatHoldsTheServersOwnFilesIsRefused)
{
    const QString other = elsewhere.path();
    QDir().mkpath(other + QStringLiteral("/photos"));
    // The link at other/alias points back at other itself, so a photo folder given through it
    // reaches the database only once the link is followed. The refusal must still name the folder
    // as it was given.
    QFile::link(other, other + QStringLiteral("/alias"));
    struct Case
    {
        const char* name;
        QStringList args;
        QString folder; // named by the refusal
        const char* holds;
    };
    const QString db = other + QStringLiteral("/server.db");
    // Each refusal must read "<folder> holds <what>". The last two cases show the parent check.
    // Images at other/cut/images have the parent other/cut, which lies inside the photo folder
    // other. Images at other/photos/images have the photo folder itself as their parent.
    const Case cases[] = {
        {"photos hold the database",
         {QStringLiteral("--db"), db, QStringLiteral("--photos"), other},
         other,
         "the database"},
        {"local photos hold the database",
         {QStringLiteral("--db"), db, QStringLiteral("--local-photos"), other},
         other,
         "the database"},
        {"photos reach the database through a link",
         {QStringLiteral("--db"), db, QStringLiteral("--photos"), other + QStringLiteral("/alias")},
         other + QStringLiteral("/alias"),
         "the database"},
        {"photos hold the image folder's parent",
         {QStringLiteral("--photos"), other, QStringLiteral("--images"),
          other + QStringLiteral("/cut/images")},
         other,
         "the image folder's parent"},
        {"photos are the image folder's parent",
         {QStringLiteral("--photos"), other + QStringLiteral("/photos"), QStringLiteral("--images"),
          other + QStringLiteral("/photos/images")},
         other + QStringLiteral("/photos"),
         "the image folder's parent"},
    };
    for (const Case& c : cases) {
        // A new process per case, so no case starts from a server that an earlier case left
        // running or refused.
        support::ServerProcess server;
        server.SetExtraArguments(c.args);
        const QString error = StartError(server);
        EXPECT_TRUE(error.contains(c.folder + QStringLiteral(" holds ") + QLatin1String(c.holds)))
            << c.name << ": " << error.toStdString();
        EXPECT_FALSE(server.Running()) << c.name;
    }
}

TEST_F(ServerStartup, APhotoFolderThatHoldsTheLogIsRefused)
{
    // The test harness writes the server's error output to server.log in its data folder.
    support::ServerProcess probe;
    // The data folder is known only after a start, so the probe is started once to learn it. It is
    // then stopped and restarted with the arguments under test.
    ASSERT_EQ(StartError(probe), QString());
    const QString data = probe.DataDir();
    probe.Stop();
    const QString other = elsewhere.path();
    // The database, images and local photos are moved out of the data folder, so the log is the
    // only server file the photo folder still holds. With --create-db, moved.db would be created
    // if the server got that far.
    probe.SetExtraArguments({QStringLiteral("--db"), other + QStringLiteral("/moved.db"),
                             QStringLiteral("--images"), other + QStringLiteral("/images"),
                             QStringLiteral("--local-photos"), other + QStringLiteral("/local"),
                             QStringLiteral("--photos"), data, QStringLiteral("--create-db")});
    QString error;
    try {
        probe.Restart();
    } catch (const std::runtime_error& e) {
        error = QString::fromUtf8(e.what());
    }
    EXPECT_TRUE(error.contains(data + QStringLiteral(" holds the log ") + data +
                               QStringLiteral("/server.log")))
        << error.toStdString();
    // The absence of the database file shows that the refusal comes before anything is created.
    EXPECT_FALSE(QFile::exists(other + QStringLiteral("/moved.db")));
}

TEST_F(ServerStartup, ASecondServerOnAnImageFolderInUseIsRefusedAndCleansNothing)
{
    support::ServerProcess first;
    ASSERT_EQ(StartError(first), QString());
    // An upload of the first server in flight: its temporary, no row yet.
    const QString temporary =
        first.ImageDir() + QStringLiteral("/.upload-0123456789abcdef0123456789abcdef.tmp");
    // A temporary named like the first server's uploads, with no row naming it. A server that
    // recovers this folder would discard it, so the file shows whether the refused second server
    // touched the folder.
    QFile f(temporary);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("half an upload");
    f.close();

    support::ServerProcess second;
    second.SetExtraArguments({QStringLiteral("--images"), first.ImageDir()});
    // Three tries check that a refusal leaves nothing behind that changes the next try.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QString error = StartError(second);
        EXPECT_TRUE(error.contains(QStringLiteral("the image folder ") + first.ImageDir() +
                                   QStringLiteral(" is in use")))
            << error.toStdString();
        EXPECT_FALSE(second.Running());
    }
    EXPECT_TRUE(QFile::exists(temporary));

    // The lock goes with its process, however it ends.
    first.Kill9();
    // The first server is killed without a clean shutdown, yet its lock is released. Once the
    // second server starts, its recovery discards the temporary that no row names.
    EXPECT_EQ(StartError(second), QString());
    EXPECT_FALSE(QFile::exists(temporary));
}

} // namespace
