// What survives a crash of the server in the middle of an upload.

#include "ServerTestKit.h"

#include <QDir>
#include <QImage>
#include <QSet>
#include <csignal>
#include <sys/wait.h>

namespace {

// Every upload and image listing in these tests uses this project and this lot, so the ids listed
// after a restart are only those the test itself stored.
const QString kProjeto = QStringLiteral("Quabeno");
constexpr int kLote = 101;

// An image the server confirmed: the id it listed right after the upload, and the PNG bytes that
// id must still return once the server has crashed and restarted.
struct Committed
{
    int id;
    QByteArray png;
};

// Every row has its file, every file has its row, no temporaries are left.
void ExpectFolderMatchesRows(const support::ServerProcess& server, int rows)
{
    // QDir::Hidden matters: temporaries such as .upload-….tmp start with a dot and would otherwise
    // not be listed, so a leftover one would pass unseen.
    const QStringList files = QDir(server.ImageDir()).entryList(QDir::Files | QDir::Hidden);
    for (const QString& f : files)
        EXPECT_TRUE(f.startsWith(QStringLiteral("img-")) && f.endsWith(QStringLiteral(".png")))
            << f.toStdString();
    // With the name check above, this catches a leftover file or a missing one, but only by count:
    // one orphan plus one lost file of another row would still pass.
    EXPECT_EQ(files.size(), rows) << files.join(QLatin1Char(' ')).toStdString();
}

// replace true sends the upload with the id of the first committed image instead of 0, so the
// crash hits a replacement rather than a new image.
struct CrashPoint
{
    const char* failpoint;
    bool replace;
    bool committed; // the crash comes after the upload's row was committed
};

class CrashTest : public ::testing::TestWithParam<CrashPoint>
{
};

} // namespace

TEST_P(CrashTest, CrashDuringAnUploadLosesNoCommittedImageAndLeavesNoOrphan)
{
    // The third field is bound as afterCommit: whether the killed upload's row had already been
    // committed.
    const auto [failpoint, replace, afterCommit] = GetParam();
    support::EnsureCoreApplication();
    support::ServerProcess server;
    server.Start();
    // Two images are stored on a server with no failpoint, giving the state that no crash may
    // damage.
    std::vector<Committed> committed;
    {
        auto c = kit::Connect(server);
        const int user = kit::Login(*c, server.User(0));
        for (QRgb colour : {qRgb(255, 0, 0), qRgb(0, 255, 0)}) {
            const QByteArray png = kit::Png(colour);
            kit::Call(*c, "SubirImagemCortada3",
                      kit::UploadArgs(kProjeto, 0, kLote, user, 1, core::EncodeBase64(png)));
            // Takes the last id listed after each upload as the image just stored.
            committed.push_back({kit::ImageIds(*c, kProjeto, kLote).last(), png});
        }
    }

    // The failpoint reaches the server only through its environment, which applies at the next
    // start, hence the restart.
    server.SetEnvironment(QStringLiteral("FPC_SERVER_FAILPOINT"), QString::fromLatin1(failpoint));
    server.Restart();
    const QByteArray inFlight = kit::Png(qRgb(0, 0, 255), 30, 30);
    {
        auto c = kit::Connect(server);
        const int user = kit::Login(*c, server.User(0));
        // Id 0 asks for a new image; a nonzero id replaces the stored image with that id.
        const int id = replace ? committed[0].id : 0;
        // The server is killed inside this call, so the client gets a connection error instead of
        // any answer.
        EXPECT_THROW(
            kit::Call(*c, "SubirImagemCortada3",
                      kit::UploadArgs(kProjeto, id, kLote, user, 1, core::EncodeBase64(inFlight))),
            remote::EConnectionError);
    }
    const int status = server.WaitForExit();
    // Any exit other than SIGKILL means the named point was never reached, and the checks below
    // would then prove nothing about a crash.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the crash point was not reached";

    // Cleared and restarted, the server comes up normally and must recover from whatever the crash
    // left on disk.
    server.SetEnvironment(QStringLiteral("FPC_SERVER_FAILPOINT"), QString());
    server.Restart();
    auto c = kit::Connect(server);
    kit::Login(*c, server.User(0));
    // Once the replacing row is committed, the first id must return the new bytes; before the
    // commit it must still return the old ones.
    if (replace && afterCommit)
        committed[0].png = inFlight;
    const QList<int> ids = kit::ImageIds(*c, kProjeto, kLote);
    for (const Committed& img : committed) {
        ASSERT_TRUE(ids.contains(img.id));
        EXPECT_EQ(kit::ImageBytes(*c, kProjeto, img.id), img.png);
    }
    // Two images were committed before; a new upload killed after its commit gives 3 rows, any
    // other case gives 2.
    const qsizetype expectedRows = qsizetype(committed.size()) + (!replace && afterCommit ? 1 : 0);
    EXPECT_EQ(ids.size(), expectedRows);
    // Only when the extra row is present does the last id belong to the in-flight upload, whose
    // bytes must then be complete.
    if (ids.size() == expectedRows && expectedRows > qsizetype(committed.size())) {
        EXPECT_EQ(kit::ImageBytes(*c, kProjeto, ids.last()), inFlight);
    }
    ExpectFolderMatchesRows(server, static_cast<int>(ids.size()));
}

INSTANTIATE_TEST_SUITE_P(Failpoints, CrashTest,
                         ::testing::Values(CrashPoint{"upload-mid-write", false, false},
                                           CrashPoint{"upload-after-temp", false, false},
                                           CrashPoint{"upload-before-commit", false, false},
                                           CrashPoint{"upload-before-commit", true, false},
                                           CrashPoint{"upload-after-commit", false, true},
                                           CrashPoint{"upload-after-rename", false, true},
                                           CrashPoint{"upload-after-rename", true, true},
                                           CrashPoint{"upload-after-commit", true, true}),
                         [](const auto& info) {
                             // Dashes become underscores because test parameter names may hold
                             // only letters, digits and underscores, giving names such as
                             // upload_after_rename_replace.
                             std::string name = info.param.failpoint;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name + (info.param.replace ? "_replace" : "_new");
                         });

TEST(ServerCrash, KillNineDuringATransferKeepsTheData)
{
    support::EnsureCoreApplication();
    support::ServerProcess server;
    server.Start();
    int committed = 0;
    const QByteArray png = kit::Png();
    {
        auto c = kit::Connect(server);
        const int user = kit::Login(*c, server.User(0));
        kit::Call(*c, "SubirImagemCortada3",
                  kit::UploadArgs(kProjeto, 0, kLote, user, 1, core::EncodeBase64(png)));
        committed = kit::ImageIds(*c, kProjeto, kLote).last();

        // Half of a large upload is on the wire when the server dies.
        kit::RawClient raw(server.Port());
        // 4 MiB of 'q', about 5.6 MiB once in base64, so half the frame is a large request still
        // far from complete.
        const QString big = core::EncodeBase64(QByteArray(4 << 20, 'q'));
        const QByteArray frame = remote::wire::EncodeFrame(
            remote::wire::Request(1, QStringLiteral("TServerMethods2.SubirImagemCortada3"),
                                  kit::UploadArgs(kProjeto, 0, kLote, user, 1, big)));
        // Only half the frame is sent, so the server dies while it is still waiting for the rest
        // of the request.
        raw.SendRaw(frame.left(frame.size() / 2));
        server.Kill9();
    }
    server.Restart();
    auto c = kit::Connect(server);
    kit::Login(*c, server.User(0));
    // The half-sent upload leaves no row: only the image stored before it remains.
    EXPECT_EQ(kit::ImageIds(*c, kProjeto, kLote), QList<int>{committed});
    EXPECT_EQ(kit::ImageBytes(*c, kProjeto, committed), png);
    ExpectFolderMatchesRows(server, 1);
}

TEST(ServerStart, StartUpRemovesOnlyItsOwnTemporariesAndKeepsEveryImage)
{
    support::EnsureCoreApplication();
    support::ServerProcess server;
    server.Start();
    // Stopped first, so the files below are placed while no server is running, and only the next
    // start can react to them.
    server.Stop();
    const QString dir = server.ImageDir();
    // One name of the form of an upload temporary, one of a stored image that no row names, and
    // one unrelated file; only the temporary is expected to be removed.
    for (const char* name : {".upload-0123456789abcdef0123456789abcdef.tmp",
                             "img-0123456789abcdef0123456789abcdef.png", "notes.txt"}) {
        QFile f(dir + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    server.Restart();
    // An image the database does not name may belong to another database: it stays.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("img-0123456789abcdef0123456789abcdef.png"),
                           QStringLiteral("notes.txt")}));
}

TEST(ServerStart, AMistypedDatabaseIsRefusedAndANewOneCostsNoImage)
{
    support::EnsureCoreApplication();
    support::ServerProcess server;
    server.Start();
    QList<int> ids;
    std::vector<QByteArray> pngs;
    {
        auto c = kit::Connect(server);
        const int user = kit::Login(*c, server.User(0));
        for (QRgb colour : {qRgb(9, 0, 0), qRgb(0, 9, 0), qRgb(0, 0, 9)}) {
            pngs.push_back(kit::Png(colour));
            kit::Call(
                *c, "SubirImagemCortada3",
                kit::UploadArgs(kProjeto, 0, kLote, user, 1, core::EncodeBase64(pngs.back())));
        }
        ids = kit::ImageIds(*c, kProjeto, kLote);
    }
    server.Stop();
    // A path next to the real database under a different name, which does not exist.
    const QString typo = server.DataDir() + QStringLiteral("/sever.db");
    server.SetExtraArguments({QStringLiteral("--db"), typo});
    // Starting with a database path that does not exist must fail without creating the file.
    EXPECT_THROW(server.Restart(), std::runtime_error);
    EXPECT_FALSE(QFile::exists(typo));
    EXPECT_TRUE(server.ErrorOutput().contains(QStringLiteral("does not exist")))
        << server.ErrorOutput().toStdString();

    // Asked for explicitly, a new database starts empty and leaves the images alone.
    server.SetExtraArguments({QStringLiteral("--db"), typo, QStringLiteral("--create-db")});
    server.Restart();
    server.Stop();
    // Starting on an empty database removed none of the three image files in the shared folder.
    EXPECT_EQ(QDir(server.ImageDir()).entryList(QDir::Files).size(), 3);

    // Back on the original database, every id and its bytes are the same as before the detour.
    server.SetExtraArguments({});
    server.Restart();
    auto c = kit::Connect(server);
    kit::Login(*c, server.User(0));
    ASSERT_EQ(kit::ImageIds(*c, kProjeto, kLote), ids);
    for (int i = 0; i < ids.size(); ++i)
        EXPECT_EQ(kit::ImageBytes(*c, kProjeto, ids[i]), pngs[size_t(i)]);
}

TEST(ServerStart, AnImageAboveTheSizeLimitIsRefusedWithATextAndNotStored)
{
    support::EnsureCoreApplication();
    support::ServerProcess server;
    server.SetExtraArguments({QStringLiteral("--max-image-mib"), QStringLiteral("1")});
    server.Start();
    // 800 × 600 pixels at 4 bytes each is about 1.9 MB of raw data.
    QImage noise(800, 600, QImage::Format_RGB32);
    quint32 x = 12345;
    for (int y = 0; y < noise.height(); ++y)
        for (int i = 0; i < noise.width(); ++i) {
            // A linear congruential step gives pixels that PNG cannot compress much, so the file
            // stays above 1 MiB; the OR makes each pixel opaque.
            x = x * 1103515245u + 12345u;
            noise.setPixel(i, y, x | 0xFF000000u);
        }
    const QByteArray big = support::PngOf(noise);
    ASSERT_GT(big.size(), 1 << 20);
    auto c = kit::Connect(server);
    const int user = kit::Login(*c, server.User(0));
    const QString answer =
        kit::Call(*c, "SubirImagemCortada3",
                  kit::UploadArgs(kProjeto, 0, kLote, user, 1, core::EncodeBase64(big)))
            .toString();
    // The refusal comes back as the call's text answer naming the 1.0 MiB limit, not as a
    // transport error.
    EXPECT_TRUE(answer.contains(QStringLiteral("1.0 MiB"))) << answer.toStdString();
    EXPECT_EQ(kit::ImageIds(*c, kProjeto, kLote), QList<int>{});
    // Hidden files are listed too, so a temporary left by the refused upload would fail this
    // check.
    EXPECT_EQ(QDir(server.ImageDir()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    // An image within the limit is stored.
    EXPECT_TRUE(
        kit::Call(*c, "SubirImagemCortada3",
                  kit::UploadArgs(kProjeto, 0, kLote, user, 1, core::EncodeBase64(kit::Png())))
            .toString()
            .contains(QStringLiteral("sucesso")));
}

TEST(ServerStart, ASessionSurvivesARestartOfTheServer)
{
    support::EnsureCoreApplication();
    support::ServerProcess server;
    server.Start();
    auto c = kit::Connect(server);
    ASSERT_EQ(kit::Login(*c, server.User(1)), server.User(1).id);
    // The token is kept so that it can be compared after the restart.
    const QString token = c->SessionToken();
    // Killed rather than stopped, so the session must already be stored when the server dies, not
    // saved on a clean shutdown.
    server.Kill9();
    server.Restart();
    // The next call reconnects and resumes the session, as after a dropped connection.
    EXPECT_EQ(kit::ErrorOf(*c, "RetornarProjetos", {}), std::nullopt);
    // The same token shows that the old session was resumed, not a new one created by logging in
    // again.
    EXPECT_EQ(c->SessionToken(), token);
    // Still bound to its own user.
    EXPECT_EQ(kit::ErrorOf(*c, "ExcluirImagemCortada", {kProjeto, 1, 1, server.User(0).id}),
              remote::ErrorCode::Forbidden);
}
