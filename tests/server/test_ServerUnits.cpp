// Server parts that need no running process.

#include "ClientText.h"
#include "Database.h"
#include "FramePaths.h"
#include "ImageStore.h"
#include "LoginThrottle.h"
#include "Passwords.h"
#include "PhotoServer.h"
#include "RequestHandler.h"
#include "ResultFrame.h"
#include "RpcRequest.h"
#include "Seed.h"
#include "ServerConfig.h"
#include "ServerMethods.h"
#include "core/Base64.h"
#include "remote/RemoteError.h"
#include "remote/Wire.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(FramePaths, OnlyPlainRelativeNamesAreSafe)
{
    struct Case
    {
        QString name;
        bool safe;
    };
    // "a..b" is safe because ".." counts only as a whole path part. Both kinds of slash split
    // parts. A leading slash or backslash, a drive letter with or without a separator, an empty
    // name and an embedded NUL are each refused.
    const Case cases[] = {
        {QStringLiteral("IMG_0001"), true},
        {QStringLiteral("daduvozaduri/IMG_0001.jpg"), true},
        {QStringLiteral("a..b"), true},
        {QStringLiteral(""), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("../x"), false},
        {QStringLiteral("a/../../x"), false},
        {QStringLiteral("a\\..\\x"), false},
        {QStringLiteral("/etc/passwd"), false},
        {QStringLiteral("\\\\server\\share"), false},
        {QStringLiteral("C:\\x"), false},
        {QStringLiteral("c:x"), false},
        {QStringLiteral("x") + QChar(0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::IsSafeRelativeName(c.name), c.safe) << c.name.toStdString();
}

TEST(ImageStore, OnlyAWholePngPasses)
{
    // A real PNG written by Qt; each broken case is made from it by changing or cutting a few
    // bytes.
    QImage image(5, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    QByteArray badCrc = png;
    // A PNG ends with the 12-byte IEND chunk, which follows the 4-byte CRC of the IDAT chunk. The
    // byte 20 from the end therefore falls in the IDAT data, and flipping it leaves that chunk's
    // CRC wrong.
    badCrc[badCrc.size() - 20] = char(badCrc[badCrc.size() - 20] ^ 0x40); // inside IDAT
    QByteArray zeroWidth = png;
    // After the 8-byte signature come the IHDR length and type, 4 bytes each, so bytes 16 to 19
    // hold the image width.
    zeroWidth[16] = zeroWidth[17] = zeroWidth[18] = zeroWidth[19] = 0;
    // indexOf finds the IEND type field, and stepping back 4 bytes over its length field gives the
    // offset where the IEND chunk starts. The cut therefore keeps every chunk before IEND whole.
    const qsizetype iend = png.indexOf("IEND") - 4;
    struct Case
    {
        const char* what;
        QByteArray bytes;
        bool valid;
    };
    // Bytes after IEND are refused even when there is just one. In the last case, the signature
    // and the 25-byte IHDR chunk make up the first 33 bytes, and the next chunk announces a length
    // far beyond the bytes that follow it.
    const Case cases[] = {
        {"whole", png, true},
        {"cut by its last byte", png.left(png.size() - 1), false},
        {"cut before IEND", png.left(iend), false},
        {"cut in half", png.left(png.size() / 2), false},
        {"followed by other bytes", png + QByteArray(1 << 20, 'x'), false},
        {"followed by one byte", png + QByteArray(1, '\0'), false},
        {"a chunk's CRC does not match", badCrc, false},
        {"a header of zero width", zeroWidth, false},
        {"empty", QByteArray(), false},
        {"signature and zeros", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(40, '\0'), false},
        {"a chunk longer than the bytes", png.left(33) + QByteArray("\x7f\0\0\0IDAT", 8), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::IsPngImage(c.bytes), c.valid) << c.what;
}

TEST(ImageStore, RecoveryFinishesCommittedUploadsAndNeverDeletesAnImage)
{
    QTemporaryDir dir;
    // Four images in the states recovery meets: renamed into place; written but not renamed
    // although its row is committed; written with no row; and renamed with no row.
    server::ImageStore store(dir.path());
    const QString published = server::ImageStore::NewImageName();
    store.WriteTemporary(published, "published");
    store.Publish(published);
    const QString committed = server::ImageStore::NewImageName(); // row committed, not renamed
    store.WriteTemporary(committed, "committed");
    const QString abandoned = server::ImageStore::NewImageName(); // no row
    store.WriteTemporary(abandoned, "abandoned");
    const QString unnamed = server::ImageStore::NewImageName(); // a file no row names
    store.WriteTemporary(unnamed, "unnamed");
    store.Publish(unnamed);
    QFile other(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();

    // Recover is given the names that have rows. The committed temporary is renamed (published 1)
    // and the abandoned one is deleted (discarded 1). The unnamed image is counted but kept
    // (unnamed 1), and notes.txt is left alone.
    const auto r = store.Recover({published, committed});
    EXPECT_EQ(r.published, 1);
    EXPECT_EQ(r.discarded, 1);
    EXPECT_EQ(r.unnamed, 1);
    QStringList expected{published, committed, unnamed, QStringLiteral("notes.txt")};
    expected.sort();
    // Hidden files are listed too, so a temporary left behind would show up in the comparison.
    QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    EXPECT_EQ(files, expected);
    EXPECT_EQ(store.Read(committed), QByteArray("committed"));
    EXPECT_EQ(store.Read(unnamed), QByteArray("unnamed"));
    // Read throws for a name that climbs out of the folder instead of reading it.
    EXPECT_THROW(store.Read(QStringLiteral("../") + published), std::runtime_error);
}

TEST(ServerConfig, EveryImageTheSizeLimitLetsInCanBeReadBack)
{
    // Shifting by 20 turns MiB into bytes, so 20 MiB is 20971520 bytes. Both the highest accepted
    // setting and the default must fit within what can be read back.
    EXPECT_LE(qint64(server::MaxImageMiBReadable) << 20,
              server::TServerMethods2::LargestReadableImage());
    EXPECT_LE(server::TServerMethods2::DefaultMaxImageBytes,
              server::TServerMethods2::LargestReadableImage());
    EXPECT_EQ(
        server::LoadConfig({QStringLiteral("--max-image-mib"), QStringLiteral("20")}).maxImageMiB,
        20);
    // One MiB above the readable limit is refused as a bad argument.
    EXPECT_THROW(server::LoadConfig({QStringLiteral("--max-image-mib"),
                                     QString::number(server::MaxImageMiBReadable + 1)}),
                 std::invalid_argument);
}

TEST(Passwords, HashesAreSaltedAndVerify)
{
    const QString a = server::HashPassword(QStringLiteral("segredo"));
    const QString b = server::HashPassword(QStringLiteral("segredo"));
    // Two hashes of one password differ, so each hash carries its own salt, yet verification
    // matches both.
    EXPECT_NE(a, b);
    EXPECT_TRUE(server::VerifyPassword(a, QStringLiteral("segredo")));
    EXPECT_FALSE(server::VerifyPassword(a, QStringLiteral("Segredo")));
    // Checking is case sensitive, and a stored hash that cannot be read gives false.
    EXPECT_FALSE(server::VerifyPassword(QStringLiteral("garbage"), QStringLiteral("segredo")));
    EXPECT_NE(server::NewToken(), server::NewToken());
    // Tokens are 64 characters long, and two made in a row differ.
    EXPECT_EQ(server::NewToken().size(), 64);
}

TEST(ServerConfig, CommandLineWinsOverEnvironmentOverFile)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("server.ini"));
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Server]\nPort=1111\nPhotoPort=2222\nDatabase=/from/file.db\n");
    f.close();
    // Port is set only in the file, so it stays 1111. PhotoPort is 2222 in the file but 3333 in
    // the environment, and the environment wins. The database path in the file loses to --db.
    qputenv("FPC_SERVER_PHOTO_PORT", "3333");
    const auto c = server::LoadConfig(
        {QStringLiteral("--config"), ini, QStringLiteral("--db"), QStringLiteral("/cli.db")});
    // Unset before the checks, so no later LoadConfig call sees it.
    qunsetenv("FPC_SERVER_PHOTO_PORT");
    EXPECT_EQ(c.port, 1111);
    EXPECT_EQ(c.photoPort, 3333);
    EXPECT_EQ(c.database, QStringLiteral("/cli.db"));
    EXPECT_EQ(c.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(c.localPhotos, c.photos);
    // Port 70000, beyond the 16-bit range, an unknown option and an option without its value are
    // each refused as bad arguments.
    EXPECT_THROW(server::LoadConfig({QStringLiteral("--port"), QStringLiteral("70000")}),
                 std::invalid_argument);
    EXPECT_THROW(server::LoadConfig({QStringLiteral("--bogus"), QStringLiteral("1")}),
                 std::invalid_argument);
    EXPECT_THROW(server::LoadConfig({QStringLiteral("--db")}), std::invalid_argument);
}

TEST(PhotoServer, HeadLimitIsAnswered)
{
    QTemporaryDir dir;
    server::PhotoServer photos(dir.path());
    // A request without a foto parameter gets 400, a method other than GET gets 405, and a foto
    // parameter given twice gets 404.
    EXPECT_EQ(photos.Answer("GET", "/?x=1").status, 400);
    EXPECT_EQ(photos.Answer("DELETE", "/?foto=a").status, 405);
    EXPECT_EQ(photos.Answer("GET", "/?foto=a&foto=b").status, 404);
}

namespace {

qint64 Count(server::Database& db, const char* sql)
{
    server::Statement st(db, sql);
    // The first column of the first row, or -1 when the query gives no row.
    return st.Step() ? st.Int(0) : -1;
}

QString WriteText(const QTemporaryDir& dir, const char* name, const QByteArray& text)
{
    // f is closed when it goes out of scope at the return, so its text is on disk before the
    // caller uses the path.
    QFile f(dir.filePath(QLatin1String(name)));
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return f.fileName();
}

} // namespace

TEST(Seed, SeedsOnceAndAgainWithoutDuplicates)
{
    QTemporaryDir dir;
    server::Database db;
    db.Open(dir.filePath(QStringLiteral("s.db")));
    // The seed file is found relative to the FPC_TEST_DATA_DIR macro.
    const QString seed =
        QDir::cleanPath(QStringLiteral(FPC_TEST_DATA_DIR "/../../support/data/seed.json"));
    const auto n = server::SeedDatabase(db, seed);
    EXPECT_EQ(n.projects, 3);
    EXPECT_EQ(n.users, 2);
    // Seeding again must add no row, so the counts still equal what the first run reported.
    server::SeedDatabase(db, seed);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM projetos"), 3);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM usuarios"), 2);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM obs_lotes"), n.observations);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM lotes"), n.parcels);
}

TEST(Seed, ABadSeedChangesNothing)
{
    QTemporaryDir dir;
    server::Database db;
    db.Open(dir.filePath(QStringLiteral("s.db")));
    // One good project, no users and no observations: the state every bad seed below must leave
    // unchanged.
    server::SeedDatabase(
        db, WriteText(dir, "good.json", R"({"projects": [{"id": 1, "nome": "Quabeno"}]})"));
    // Several bad seeds pair a valid new project with a fault later in the file, so an unchanged
    // project count shows the whole seed is undone. The faults are: text that is not JSON,
    // projects that are not a list, a user without a password or with an empty one, a ring point
    // with one coordinate, a fractional id, and an observation for a project that does not exist.
    const char* bad[] = {
        "not json",
        R"({"projects": {}})",
        R"({"projects": [{"id": 2, "nome": "Tessolin"}], "users": [{"nome": "x"}]})",
        R"({"projects": [{"id": 2, "nome": "Tessolin"}], "users": [{"nome": "x", "senha": ""}]})",
        R"({"projects": [{"id": 2, "nome": "Tessolin"}], "parcels": [{"project": 2, "id": 1, "ring": [[1]]}]})",
        R"({"projects": [{"id": 2.5, "nome": "Tessolin"}]})",
        R"({"observations": [{"project": 99, "obs": "no such project"}]})",
    };
    for (const char* text : bad) {
        EXPECT_ANY_THROW(server::SeedDatabase(db, WriteText(dir, "bad.json", text))) << text;
        EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM projetos"), 1) << text;
        EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM usuarios"), 0) << text;
        EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM obs_lotes"), 0) << text;
    }
    // A missing seed file is refused as a bad argument.
    EXPECT_THROW(server::SeedDatabase(db, dir.filePath(QStringLiteral("missing.json"))),
                 std::invalid_argument);
}

TEST(LoginThrottle, FailuresSlowTheNameAndTheAddressApart)
{
    using namespace std::chrono;
    using server::LoginThrottle;
    LoginThrottle t;
    // With a base delay of 100 ms, the traced delays fit base × 2^(n − 3), where n is the larger
    // of the failure counts kept for the name and for the address. So n = 3 gives 100, n = 4 gives
    // 200 and n = 5 gives 400.
    t.SetBaseDelay(milliseconds(100));
    const auto t0 = LoginThrottle::Clock::now();
    const auto fail = [&](const char* user, const char* address,
                          LoginThrottle::Clock::time_point at) {
        return t.Failed(QString::fromLatin1(user), QString::fromLatin1(address), at);
    };
    ASSERT_EQ(LoginThrottle::FreeFailures, 2);
    // An operator's first mistypes cost nothing.
    EXPECT_EQ(fail("ana", "10.0.0.1", t0), milliseconds(0));
    EXPECT_EQ(fail("ana", "10.0.0.1", t0), milliseconds(0));
    EXPECT_EQ(fail("ana", "10.0.0.1", t0), milliseconds(100));
    // The name counts from another address, the address for another name.
    EXPECT_EQ(fail("ana", "10.0.0.2", t0), milliseconds(200));
    EXPECT_EQ(fail("bia", "10.0.0.1", t0), milliseconds(200));
    // A good login forgets the name's failures, not the address's.
    t.Succeeded(QStringLiteral("ana"));
    EXPECT_EQ(fail("ana", "10.0.0.3", t0), milliseconds(0));
    EXPECT_EQ(fail("caio", "10.0.0.1", t0), milliseconds(400));
    // The delay has a ceiling, and old failures are forgotten.
    milliseconds last{0};
    // Twenty failures would double the delay far past the ceiling, so the last delay is the
    // ceiling itself.
    for (int i = 0; i < 20; ++i)
        last = fail("dora", "10.0.0.4", t0);
    EXPECT_EQ(last, LoginThrottle::Ceiling);
    // A failure more than Memory after the old ones sees none of them and is free again.
    EXPECT_EQ(fail("dora", "10.0.0.4", t0 + LoginThrottle::Memory + seconds(1)), milliseconds(0));
}

TEST(ClientText, LongTextIsCutInMessages)
{
    // Text within the limit comes back unchanged.
    EXPECT_EQ(server::Quoted(QStringLiteral("Quabeno")), QStringLiteral("Quabeno"));
    const QString quoted = server::Quoted(QString(100000, QLatin1Char('x')));
    // A cut text keeps MaxQuotedText characters and gains the one-character ellipsis U+2026.
    EXPECT_EQ(quoted.size(), server::MaxQuotedText + 1);
    EXPECT_TRUE(quoted.endsWith(QChar(0x2026)));
    // A pair of surrogates is never split.
    const QString pairs = QString(server::MaxQuotedText - 1, QLatin1Char('a')) +
                          QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("tail");
    EXPECT_FALSE(server::Quoted(pairs).contains(QChar(0xD83D)));
}

namespace {

// A login frame's payload; an attached name travels after the JSON part.
QByteArray LoginPayload(const QString& user, const QString& password, bool attachName)
{
    // With attachName, params holds null where the name would be. An attached entry says that
    // param 0 takes the next name.size() bytes, which follow the JSON after a NUL.
    const QByteArray name = user.toUtf8();
    QJsonObject req{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), 1},
        {QStringLiteral("method"), QStringLiteral("TServerMethods2.Login")},
        {QStringLiteral("params"),
         QJsonArray{attachName ? QJsonValue(QJsonValue::Null) : QJsonValue(user), password}}};
    if (!attachName)
        return QJsonDocument(req).toJson(QJsonDocument::Compact);
    req.insert(QStringLiteral("attached"),
               QJsonArray{QJsonObject{{QStringLiteral("param"), 0},
                                      {QStringLiteral("bytes"), qint64(name.size())}}});
    return QJsonDocument(req).toJson(QJsonDocument::Compact) + '\0' + name;
}

} // namespace

TEST(RequestHandler, TheFailedLoginDelayFollowsTheNameInlineOrAttached)
{
    using std::chrono::milliseconds;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.db"));
    {
        // The database goes out of scope at the end of this block, before the pool opens the same
        // file.
        server::Database db;
        db.Open(path);
        server::SeedDatabase(db, WriteText(dir, "users.json",
                                           R"({"users": [{"id": 7, "nome": "ana", "senha": "a1"},)"
                                           R"( {"id": 8, "nome": "bia", "senha": "b2"}]})"));
    }
    server::DatabasePool pool(path);
    server::TServerMethods2 methods(pool, {dir.filePath(QStringLiteral("img")), dir.path()});
    server::SessionStore sessions(pool);
    server::LoginThrottle throttle;
    throttle.SetBaseDelay(milliseconds(100));
    server::RequestHandler handler(methods, sessions, throttle);
    // Each attempt from an address of its own: only the name's failures count.
    int address = 0;
    // refusedLogin must be set exactly when the login left the peer without a user id, for good
    // and bad logins alike.
    const auto login = [&](const char* user, const char* password, bool attach) {
        server::PeerSession peer;
        // Every login comes from an address of its own, so each address count stays at one and
        // only the name's failures set the delay.
        peer.address = QStringLiteral("10.0.0.%1").arg(++address);
        const auto answer = handler.Handle(
            peer, LoginPayload(QString::fromLatin1(user), QString::fromLatin1(password), attach));
        EXPECT_EQ(answer.refusedLogin, !peer.userId.has_value()) << user;
        return answer.delay;
    };
    EXPECT_EQ(login("ana", "x", false), milliseconds(0));
    // The attached failure counts under the same name as the inline one: ana's second failure is
    // free and her third costs 100.
    EXPECT_EQ(login("ana", "y", true), milliseconds(0));
    EXPECT_EQ(login("ana", "z", true), milliseconds(100));
    // Another user's good login, attached, leaves ana's failures alone.
    EXPECT_EQ(login("bia", "b2", true), milliseconds(0));
    // bia's good login left ana at three failures, so her fourth costs 200.
    EXPECT_EQ(login("ana", "w", false), milliseconds(200));
    // Her own good login, attached, forgets them.
    EXPECT_EQ(login("ana", "a1", true), milliseconds(0));
    // After ana's good login her count restarts, and her next failure is free.
    EXPECT_EQ(login("ana", "v", true), milliseconds(0));
}

// The answer written straight into its frame must be the very bytes the
// client reads from the document of the same result.
TEST(ResultFrame, AnImageAnswerIsTheDocumentsBytes)
{
    // Sizes 0, 1 and 2 give each base64 padding. 57 bytes encode to exactly 76 characters, and 56
    // to 58 and 114 sit at and around multiples of 57. The quoted id needs escaping. The last size
    // spans two whole reads of 57 × 16384 bytes plus 5 more.
    struct Case
    {
        QJsonValue id;
        int bytes;
    };
    const Case cases[] = {
        {7, 0},
        {8, 1},
        {9, 2},
        {10, 56},
        {11, 57},
        {12, 58},
        {13, 114},
        {QStringLiteral("um \"id\" \\ longo"), 1000},
        {QString(300, QLatin1Char('x')), 2000}, // an id longer than the room before the text
        {123456789, 57 * 16384 * 2 + 5},        // across the chunks the file is read in
    };
    for (const Case& c : cases) {
        QByteArray bytes(c.bytes, Qt::Uninitialized);
        for (int i = 0; i < c.bytes; ++i)
            bytes[i] = char((i * 131 + c.bytes) & 0xFF);
        QBuffer source(&bytes);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        // The frame streamed from the device must equal, byte for byte, the frame encoded from a
        // result document that holds the whole base64 text.
        const QByteArray frame = server::ResultFrame(c.id, server::Base64JsonText(source));
        EXPECT_EQ(frame,
                  remote::wire::EncodeFrame(remote::wire::Result(c.id, core::EncodeBase64(bytes))))
            << c.bytes << " bytes";
    }
}

TEST(ResultFrame, ASourceShorterThanItsSizeIsAnError)
{
    // A file cut while it is read: its announced size is never reached.
    class Short : public QIODevice
    {
    public:
        // The device claims 1000 bytes but yields only 100 'a' bytes, then -1 for every read
        // after.
        Short() { open(QIODevice::ReadOnly); }
        qint64 size() const override { return 1000; }
        bool isSequential() const override { return false; }

    protected:
        qint64 readData(char* data, qint64 max) override
        {
            // Once FGiven reaches 100, n is 0 from then on, and the read reports -1.
            const qint64 n = std::min<qint64>(max, 100 - FGiven);
            std::memset(data, 'a', size_t(std::max<qint64>(n, 0)));
            FGiven += n;
            return n > 0 ? n : -1;
        }
        qint64 writeData(const char*, qint64) override { return -1; }

    private:
        qint64 FGiven = 0;
    } source;
    // Base64JsonText must throw rather than return text for fewer bytes than the announced size.
    EXPECT_THROW(server::Base64JsonText(source), std::runtime_error);
}

// The values of a JSON part are counted alike however its bytes arrive.
TEST(ValueCounter, CountsOutsideStringsAcrossEverySplit)
{
    // Repeats a piece n times to build long texts.
    const auto times = [](const char* piece, int n) {
        QByteArray out;
        for (int i = 0; i < n; ++i)
            out += piece;
        return out;
    };
    struct Case
    {
        const char* what;
        QByteArray text;
        bool few;
    };
    // Only values outside strings count: the 5001 numbers of the long list are too many, while the
    // 4096 of "just within" are not. Commas and brackets inside a string count for nothing, even
    // after an escaped quote. An escaped backslash lets the next quote close its string, so the
    // values after it count. A NUL anywhere ends the text, so nothing after it is counted.
    const Case cases[] = {
        {"a long list", "{\"a\":[" + times("1,", 5000) + "1]}", false},
        {"commas inside a string", "{\"s\":\"" + times(",\\\"[{", 2000) + "\"}", true},
        {"an escaped backslash ends no string early", "{\"s\":\"x\\\\\"" + times(",1", 5000),
         false},
        {"a NUL inside a string ends the text",
         QByteArray("{\"s\":\"ab\0\",", 11) + times(",1", 5000), true},
        {"a NUL after an escape ends the text", QByteArray("{\"s\":\"\\\0", 8) + times(",1", 5000),
         true},
        {"a NUL outside strings ends the text", QByteArray("[1,2\0", 5) + times(",1", 5000), true},
        {"just within", "[" + times("1,", 4095) + "1]", true},
    };
    for (const Case& c : cases)
        for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7),
                                      qsizetype(64), c.text.size()}) {
            // Each split uses a fresh counter. Pieces of 1, 2, 3 and 7 bytes make escapes, quotes
            // and NULs fall across calls, and the whole text in one call must give the same
            // answer.
            server::ValueCounter counter;
            bool few = true;
            // Feeding stops at the first false, so the result is false as soon as any prefix holds
            // too many values.
            for (qsizetype at = 0; at < c.text.size() && few; at += piece)
                few = counter.Feed(c.text.constData() + at, std::min(piece, c.text.size() - at));
            EXPECT_EQ(few, c.few) << c.what << ", in pieces of " << piece;
        }
}

// Long texts inline in "params" are set aside before the JSON part is parsed;
// what the request holds must be what a parse of the whole part gives, and a
// part the parser refuses is refused with the same words.
TEST(ParseRequest, LongInlineTextsReadAsTheWholeParseReadsThem)
{
    const QByteArray a(70'000, 'A');
    const QByteArray b = QByteArray(40'000, 'b') + QByteArray(40'000, 'c');
    const QByteArray head =
        R"({"jsonrpc":"2.0","id":7,"method":"TServerMethods2.SubirImagemCortada3",)";
    struct Case
    {
        const char* what;
        QByteArray payload;
        QList<int> setAside; // the ordinals taken out of the parse
    };
    const Case cases[] = {
        {"plain", head + R"("params":["Quabeno",0,101,3,1,70000,")" + a + "\"]}", {6}},
        {"with escapes",
         head + R"("params":["Quabeno",0,101,3,1,1,")" + a + R"(\r\n\"\\\/\b\f\t)" + b + "\"]}",
         {6}},
        {"two, spaced, after a nested array",
         head + "\"params\" : [ \"" + a + "\" , [\"" + b + "\"] ,\n\"" + b + "\" ] }",
         {0, 2}},
        {"params after a nested params",
         head + R"("x":{"params":[")" + b + R"("]},"params":[")" + a + "\"]}",
         {0}},
        {"a \\u escape", head + R"("params":[")" + a + R"(\u00e9"]})", {}},
        {"raw UTF-8", head + R"("params":[")" + a + "\xc3\xa9\"]}", {}},
        {"a control byte", head + R"("params":[")" + a + "\x01\"]}", {}},
        {"as the method", R"({"jsonrpc":"2.0","id":7,"params":[],"method":")" + a + "\"}", {}},
        {"params twice", head + R"("params":[")" + a + R"("],"params":[")" + b + "\"]}", {}},
        {"params and an escaped params key",
         head + R"("params":[")" + a + R"("],"par\u0061ms":[")" + b + "\"]}",
         {}},
        {"an escaped params key and params",
         head + R"("par\u0061ms":[")" + b + R"("],"params":[")" + a + "\"]}",
         {}},
        {"rpc.resume",
         R"({"jsonrpc":"2.0","id":7,"method":"rpc.resume","params":[")" + a + "\"]}",
         {}},
        {"no closing brace", head + R"("params":[")" + a + "\"]", {}},
        {"an unended string", head + R"("params":[")" + a, {}},
        {"a bad escape", head + R"("params":[")" + a + R"(\x"]})", {}},
        {"a value after the text", head + R"("params":[")" + a + R"(" 5]})", {}},
        {"beside an attached text",
         head + R"("params":[null,")" + a + R"("],"attached":[{"param":0,"bytes":3}]})" + '\0' +
             "abc",
         {1}},
        {"attached onto it",
         head + R"("params":[")" + a + R"("],"attached":[{"param":0,"bytes":3}]})" + '\0' + "abc",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The JSON part ends at the first NUL; the attached bytes after it are not parsed.
        const qsizetype nul = c.payload.indexOf('\0');
        QJsonParseError perr{};
        const QJsonObject whole =
            QJsonDocument::fromJson(c.payload.left(nul < 0 ? c.payload.size() : nul), &perr)
                .object();
        const auto parsed = server::ParseRequest(c.payload);
        // Whatever the whole parse refuses, ParseRequest must refuse with a ParseError, a null id
        // and Qt's own message.
        if (perr.error != QJsonParseError::NoError) {
            ASSERT_TRUE(std::holds_alternative<QJsonObject>(parsed));
            EXPECT_EQ(
                std::get<QJsonObject>(parsed),
                remote::wire::Error(QJsonValue(QJsonValue::Null), remote::ErrorCode::ParseError,
                                    QStringLiteral("Parse error: %1").arg(perr.errorString())));
            continue;
        }
        // Any other refusal is accepted only for a case that expects nothing set aside.
        if (const auto* error = std::get_if<QJsonObject>(&parsed)) {
            EXPECT_TRUE(c.setAside.isEmpty()) << QJsonDocument(*error).toJson().left(200).data();
            continue;
        }
        const server::RpcRequest& request = std::get<server::RpcRequest>(parsed);
        EXPECT_EQ(request.inlined.keys(), c.setAside);
        EXPECT_EQ(request.method, whole.value(QStringLiteral("method")).toString());
        EXPECT_EQ(request.id, whole.value(QStringLiteral("id")));
        QJsonArray params = request.params;
        // Each set-aside place must hold an empty string. Putting the kept text back there must
        // give exactly the params of the whole parse.
        for (auto it = request.inlined.cbegin(); it != request.inlined.cend(); ++it) {
            EXPECT_EQ(params.at(it.key()), QJsonValue(QString())) << "its place";
            params[it.key()] = QString::fromUtf8(*it);
        }
        EXPECT_EQ(params, whole.value(QStringLiteral("params")).toArray());
    }
}
