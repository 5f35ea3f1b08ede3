// The reference server through its wire protocol and its photo server.

#include "ServerTestKit.h"
#include "support/SharedServerTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <sqlite3.h>

namespace code = remote::ErrorCode;

namespace {

// Fixture whose server is reached through a static pointer, so the server's data outlives each
// test. Images and status changes made by one test are still there in the next, which is why these
// tests compare lists before and after a call instead of expecting fixed counts or ids.
class ServerTest : public support::SharedServerTest
{
protected:
    // Runs before every test, so each test starts with client already logged in as the first
    // seeded user. Tests that need a connection with no user open their own with kit::Connect.
    void SetUp() override
    {
        client = kit::Connect(*server);
        userId = kit::Login(*client, server->User(0));
        // kit::Login returns the user id from the server's answer, and 0 when the login is
        // refused. A mismatch here stops the test before any call runs on an unbound connection.
        ASSERT_EQ(userId, server->User(0).id);
    }

    static QStringList ImageFiles()
    {
        // Hidden files are listed too, so a stray file left by a refused or replaced upload
        // changes the list and is caught by the equality checks.
        return QDir(server->ImageDir()).entryList(QDir::Files | QDir::Hidden);
    }

    std::unique_ptr<remote::Connection> client;
    // Passed as the user argument of uploads and deletes, which the server checks against the
    // session's user.
    int userId = 0;
    // Most calls use this project name. The tests pair it with project id 1 and parcels 101 and
    // 102, and treat project id 2 as not matching it.
    const QString projeto = QStringLiteral("Quabeno");
};

// The parent folders are made first because a subfolder of the photo folder may not exist yet. An
// ASSERT inside a void helper returns only from the helper, so a failed open leaves the file
// missing and the calling test fails at later checks.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// Each method is called with no arguments, yet the answer is NotLoggedIn. This shows the session
// check comes before argument checks.
TEST_F(ServerTest, EveryMethodButLoginIsRefusedBeforeALogin)
{
    const char* methods[] = {
        "DSServerModuleCreate", "DSServerModuleDestroy", "RetornarProjetos",
        "RetornaFotos360",      "RetornaLotes",          "RetornaLotesWKT",
        "RetornaLotesNoGeom",   "RetornaFoto360Local",   "RetornaObsLotes",
        "RetornaCompLotes",     "RetornarImagemCortada", "SubirImagemCortada",
        "SubirImagemCortada2",  "SubirImagemCortada3",   "RetornarListaImagensCortadas",
        "ExcluirImagemCortada", "AlterarStatusLote"};
    // A new connection is needed because client was already logged in by SetUp.
    auto fresh = kit::Connect(*server);
    for (const char* m : methods)
        EXPECT_EQ(kit::ErrorOf(*fresh, m, {}), code::NotLoggedIn) << m;
    // A refused login leaves the connection without a user, even after a good one.
    kit::Login(*fresh, server->User(0));
    // nullopt means the answer carried no error code.
    EXPECT_EQ(kit::ErrorOf(*fresh, "RetornarProjetos", {}), std::nullopt);
    // The right name with a wrong password returns 0, and the next check shows it also unbinds the
    // user of the earlier good login.
    EXPECT_EQ(
        kit::Login(*fresh, support::SeedUser{0, server->User(0).name, QStringLiteral("x"), 0}), 0);
    EXPECT_EQ(kit::ErrorOf(*fresh, "RetornarProjetos", {}), code::NotLoggedIn);
}

TEST_F(ServerTest, LoginNeverSaysWhichOfNameAndPasswordWasWrong)
{
    auto c = kit::Connect(*server);
    const QJsonValue unknownUser =
        kit::Call(*c, "Login", {QStringLiteral("ninguem"), QStringLiteral("x")});
    const QJsonValue wrongPassword =
        kit::Call(*c, "Login", {server->User(0).name, QStringLiteral("x")});
    // The unknown name and the wrong password give equal JSON answers, so the answer cannot tell
    // which of the two was wrong.
    EXPECT_EQ(unknownUser, wrongPassword);
    // A refused login is answered as a dataset whose first table has no rows, not as an error. No
    // session token is handed out either.
    EXPECT_TRUE(TFDJSONDataSets::FromJson(unknownUser.toObject()).Item(0).rows.isEmpty());
    EXPECT_TRUE(c->SessionToken().isEmpty());
    // Names match exactly.
    EXPECT_EQ(kit::Login(*c, support::SeedUser{0, server->User(0).name.toUpper(),
                                               server->User(0).password, 0}),
              0);
}

// Reads the user table straight from the database file, opened read-only.
TEST_F(ServerTest, PasswordsAreStoredOnlyAsSaltedHashes)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(server->DatabasePath().toUtf8().constData(), &db,
                              SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT nome, senha_hash FROM usuarios", -1, &st, nullptr),
              SQLITE_OK);
    QStringList hashes;
    // Each row's hash must not contain the plain password of the user with that name, and must
    // begin with the argon2 prefix.
    while (sqlite3_step(st) == SQLITE_ROW) {
        const QString name =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        const QString hash =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        // Rows are matched to seeded users by name, because the query selects no id.
        for (const auto& u : server->Users())
            if (u.name == name) {
                EXPECT_FALSE(hash.contains(u.password));
            }
        EXPECT_TRUE(hash.startsWith(QStringLiteral("$argon2"))) << hash.toStdString();
        hashes << hash;
    }
    // The statement is finalized before closing, since sqlite3_close refuses to close a connection
    // that still has unfinalized statements.
    sqlite3_finalize(st);
    sqlite3_close(db);
    // Comparing the row count with the seeded users means an empty table cannot pass just because
    // the loop never ran its checks.
    ASSERT_EQ(hashes.size(), server->Users().size());
}

// The token is 64 characters long, and no stored digest may equal it. Other tests' logins leave
// sessions in the shared database, so at least one row must belong to userId, not exactly one.
TEST_F(ServerTest, SessionsAreStoredOnlyAsDigestsOfTheirTokens)
{
    const QString token = client->SessionToken();
    ASSERT_EQ(token.size(), 64);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(server->DatabasePath().toUtf8().constData(), &db,
                              SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT digest, usuario_id FROM sessoes", -1, &st, nullptr),
              SQLITE_OK);
    int rows = 0;
    bool mine = false;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const QString digest =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        EXPECT_NE(digest, token);
        // mine becomes true once any row's user column equals userId.
        mine = mine || sqlite3_column_int(st, 1) == userId;
        ++rows;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_GE(rows, 1);
    EXPECT_TRUE(mine);
}

TEST_F(ServerTest, AUserIdThatIsNotTheSessionsUserIsRefused)
{
    // One small PNG in Base64, used by every upload in this test.
    const QString b64 = core::EncodeBase64(kit::Png());
    const int other = server->User(1).id;
    // Ids of parcel 101 taken before the refused calls, to show those calls stored nothing.
    const auto before = kit::ImageIds(*client, projeto, 101);
    // The session belongs to user 0, but the user argument names user 1. Both upload variants
    // refuse this with Forbidden.
    EXPECT_EQ(kit::ErrorOf(*client, "SubirImagemCortada3",
                           kit::UploadArgs(projeto, 0, 101, other, 1, b64)),
              code::Forbidden);
    EXPECT_EQ(kit::ErrorOf(*client, "SubirImagemCortada2",
                           kit::UploadArgs(projeto, 0, 101, other, 1, b64)),
              code::Forbidden);
    EXPECT_EQ(kit::ImageIds(*client, projeto, 101), before);

    // A well-formed upload stores a new image. Its text answer names the new id, which is taken as
    // the last id listed for the parcel.
    const QString ok =
        kit::Call(*client, "SubirImagemCortada3", kit::UploadArgs(projeto, 0, 101, userId, 1, b64))
            .toString();
    const int id = kit::ImageIds(*client, projeto, 101).last();
    EXPECT_TRUE(ok.contains(QString::number(id)));
    // Deleting with another user's id is refused, and the image stays.
    EXPECT_EQ(kit::ErrorOf(*client, "ExcluirImagemCortada", {projeto, id, 1, other}),
              code::Forbidden);
    EXPECT_TRUE(kit::ImageIds(*client, projeto, 101).contains(id));

    // Two clients at once, each bound to its own user.
    auto second = kit::Connect(*server);
    // A second connection logged in as user 1 at the same time is bound to its own user.
    ASSERT_EQ(kit::Login(*second, server->User(1)), other);
    // From that connection userId is the foreign id and is refused. Its own id, however, deletes
    // the image that user 0 uploaded. So the check compares the argument with the session's user,
    // not with who uploaded the image.
    EXPECT_EQ(kit::ErrorOf(*second, "ExcluirImagemCortada", {projeto, id, 1, userId}),
              code::Forbidden);
    EXPECT_EQ(kit::ErrorOf(*second, "ExcluirImagemCortada", {projeto, id, 1, other}), std::nullopt);
    // The deletion made on the second connection is visible on the first.
    EXPECT_FALSE(kit::ImageIds(*client, projeto, 101).contains(id));
}

TEST_F(ServerTest, PhotoFramesNeverLeaveThePhotoFolder)
{
    // Four entries are set up. One file sits at the top of the photo folder and one in a
    // subfolder. A third file is outside, in the data folder. Two links are placed inside the
    // photo folder: one to that outside file and one to the whole data folder.
    WriteFile(server->PhotoDir() + QStringLiteral("/quabeno_0001.jpg"), "\xFF\xD8\xFF photo");
    WriteFile(server->PhotoDir() + QStringLiteral("/daduvozaduri/tessolin_0001.jpg"),
              "\xFF\xD8\xFF sub");
    WriteFile(server->DataDir() + QStringLiteral("/secret.jpg"), "\xFF\xD8\xFF secret");
    QFile::link(server->DataDir() + QStringLiteral("/secret.jpg"),
                server->PhotoDir() + QStringLiteral("/link.jpg"));
    QFile::link(server->DataDir(), server->PhotoDir() + QStringLiteral("/outdir"));

    struct Case
    {
        const char* target;
        int status;
    };
    // Names may leave out the .jpg extension and may reach into a subfolder, with the slash plain
    // or percent-encoded. Any ".." segment is refused, even daduvozaduri/../quabeno_0001, which
    // would end inside the folder. Also refused: absolute and drive paths, backslashes,
    // percent-encoded dots, a NUL byte, links leading out, bytes that are not UTF-8, empty or
    // unknown names, and any other path. A request with no foto query at all gets 400.
    const Case cases[] = {
        {"/?foto=quabeno_0001", 200},
        {"/?foto=quabeno_0001.jpg", 200},
        {"/?foto=daduvozaduri/tessolin_0001", 200},
        {"/?foto=daduvozaduri%2Ftessolin_0001", 200},
        {"/?foto=../x", 404},
        {"/?foto=../secret.jpg", 404},
        {"/?foto=a/../../secret.jpg", 404},
        {"/?foto=daduvozaduri/../quabeno_0001", 404},
        {"/?foto=/etc/passwd", 404},
        {"/?foto=C:%5Cx", 404},
        {"/?foto=C:/x", 404},
        {"/?foto=..%5Csecret.jpg", 404},
        {"/?foto=%2e%2e/secret.jpg", 404},
        {"/?foto=%2E%2E%2Fsecret.jpg", 404},
        {"/?foto=quabeno_0001.jpg%00.png", 404},
        {"/?foto=%00", 404},
        {"/?foto=link.jpg", 404},
        {"/?foto=outdir/secret.jpg", 404},
        {"/?foto=%ff%fe", 404},
        {"/?foto=", 404},
        {"/?foto=nada", 404},
        {"/outro?foto=quabeno_0001", 404},
        {"/", 400},
    };
    for (const Case& c : cases) {
        const auto reply = kit::HttpRequest(server->PhotoPort(), "GET", c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        // No refused answer may carry the outside file's contents, whose text contains "secret".
        if (c.status == 404) {
            EXPECT_FALSE(reply.body.contains("secret")) << c.target;
        }
    }
    // The top-level file is served byte for byte, with a jpeg Content-Type.
    const auto ok = kit::HttpRequest(server->PhotoPort(), "GET", "/?foto=quabeno_0001");
    EXPECT_EQ(ok.body, QByteArray("\xFF\xD8\xFF photo"));
    EXPECT_TRUE(ok.headers.contains("Content-Type: image/jpeg"));
    // Methods other than GET get 405. HEAD gets the status with an empty body.
    EXPECT_EQ(kit::HttpRequest(server->PhotoPort(), "POST", "/?foto=quabeno_0001").status, 405);
    EXPECT_EQ(kit::HttpRequest(server->PhotoPort(), "HEAD", "/?foto=quabeno_0001").body,
              QByteArray());
}

TEST_F(ServerTest, LocalPhotoPathsNeverLeaveTheLocalFolder)
{
    // One PNG inside the local folder and one outside it, plus a link inside that points out.
    WriteFile(server->LocalPhotoDir() + QStringLiteral("/marvelo_0002.png"), kit::Png());
    WriteFile(server->DataDir() + QStringLiteral("/outside.png"), kit::Png());
    QFile::link(server->DataDir() + QStringLiteral("/outside.png"),
                server->LocalPhotoDir() + QStringLiteral("/escape.png"));
    // The name is given without its extension and resolves to the .png file. The answer is
    // compared with the canonical path, so links and relative parts in the folder path are
    // resolved before comparing.
    const QString good = kit::Call(*client, "RetornaFoto360Local",
                                   {QStringLiteral("Marvelo"), QStringLiteral("marvelo_0002")})
                             .toString();
    EXPECT_EQ(good, QFileInfo(server->LocalPhotoDir() + QStringLiteral("/marvelo_0002.png"))
                        .canonicalFilePath());
    // Relative escapes, absolute and drive paths, the link that leads out, an unknown name and an
    // empty one are all answered with an empty string, not an error.
    for (const char* bad : {"../outside.png", "../outside", "/etc/passwd", "C:\\x", "escape.png",
                            "a/../../outside.png", "nada", ""}) {
        EXPECT_EQ(kit::Call(*client, "RetornaFoto360Local",
                            {QStringLiteral("Marvelo"), QString::fromLatin1(bad)})
                      .toString(),
                  QString())
            << bad;
    }
    // A NUL inside the name, even one followed by the right extension, does not resolve to the
    // existing file.
    EXPECT_EQ(kit::Call(*client, "RetornaFoto360Local",
                        {QStringLiteral("Marvelo"),
                         QStringLiteral("marvelo_0002") + QChar(0) + QStringLiteral(".png")})
                  .toString(),
              QString());
}

TEST_F(ServerTest, MalformedFramesGetAnErrorAndTheConnectionKeepsWorking)
{
    // This raw connection never logs in. Each malformed frame sent on it must get its JSON-RPC
    // error code, and the connection must keep working.
    kit::RawClient raw(server->Port());
    // A valid call with id 99 is sent after each bad frame. Getting its answer proves the same
    // connection still reads frames.
    const QByteArray describe =
        R"({"jsonrpc":"2.0","id":99,"method":"rpc.describe","params":["TServerMethods2.Login"]})";
    struct Case
    {
        QByteArray payload;
        int code;
    };
    // The third payload is cut at 18 bytes, so it ends with a NUL right after {"jsonrpc":"2.0",
    // and the JSON before the NUL is incomplete. These are InvalidRequest: a top-level array, a
    // missing id or method, a version other than 2.0, and params that are not an array. A known
    // method with the wrong count or kinds of params is InvalidParams. Resuming a token that no
    // session has is SessionUnknown.
    const Case cases[] = {
        {"not json", code::ParseError},
        {"", code::ParseError},
        {QByteArray("{\"jsonrpc\":\"2.0\",\x00}", 18), code::ParseError},
        {"[1,2]", code::InvalidRequest},
        {R"({"jsonrpc":"2.0","method":"rpc.describe","params":[]})", code::InvalidRequest},
        {R"({"jsonrpc":"2.0","id":1})", code::InvalidRequest},
        {R"({"jsonrpc":"1.0","id":1,"method":"TServerMethods2.Login","params":["a","b"]})",
         code::InvalidRequest},
        {R"({"jsonrpc":"2.0","id":1,"method":"TServerMethods2.Login","params":"ab"})",
         code::InvalidRequest},
        {R"({"jsonrpc":"2.0","id":1,"method":"TServerMethods2.Nada","params":[]})",
         code::MethodNotFound},
        {R"({"jsonrpc":"2.0","id":1,"method":"TServerMethods2.Login","params":["a"]})",
         code::InvalidParams},
        {R"({"jsonrpc":"2.0","id":1,"method":"TServerMethods2.Login","params":[1,2]})",
         code::InvalidParams},
        {R"({"jsonrpc":"2.0","id":1,"method":"rpc.resume","params":["0000"]})",
         code::SessionUnknown},
    };
    // A logged-in connection of user 1, called after each bad frame to show other connections are
    // not affected.
    auto second = kit::Connect(*server);
    kit::Login(*second, server->User(1));
    for (const Case& c : cases) {
        raw.SendFrame(c.payload);
        const QJsonObject answer = raw.Answer();
        EXPECT_EQ(
            answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(),
            c.code)
            << c.payload.constData();
        EXPECT_EQ(kit::ErrorOf(*second, "RetornarProjetos", {}), std::nullopt);
        raw.SendFrame(describe);
        EXPECT_EQ(raw.Answer().value(QStringLiteral("id")).toInt(), 99) << c.payload.constData();
    }

    // Parameters of the wrong kind, through a logged-in connection.
    const QJsonArray badArgs[] = {
        {projeto, QStringLiteral("1")},          {projeto, 1.5}, {projeto, qint64(1) << 33},
        {projeto, QJsonValue(QJsonValue::Null)}, {1, 1},
    };
    // The second argument must be a whole number. A numeric string, 1.5, null and 2^33
    // (8589934592) are each refused as InvalidParams, and so is a number given in place of the
    // project name.
    for (const QJsonArray& a : badArgs)
        EXPECT_EQ(kit::ErrorOf(*client, "RetornarImagemCortada", a), code::InvalidParams)
            << QJsonDocument(a).toJson().constData();
}

TEST_F(ServerTest, LongTextsTravelAfterTheJsonAndMustMatchTheirList)
{
    // A PNG whose Base64 text is long enough to be attached by the transport.
    QImage noise(300, 200, QImage::Format_RGB32);
    // A fixed seed makes the image the same on every run.
    quint32 x = 77;
    for (int y = 0; y < noise.height(); ++y)
        for (int i = 0; i < noise.width(); ++i) {
            // One linear congruential step per pixel, wrapping modulo 2^32. Starting from 77, the
            // first value is 77 × 1664525 + 1013904223 = 1142072648. The noise keeps the PNG from
            // compressing, so its Base64 text reaches MinAttachedText.
            x = x * 1664525u + 1013904223u;
            // The top byte is forced to 0xFF, as RGB32 pixels are stored opaque.
            noise.setPixel(i, y, x | 0xFF000000u);
        }
    const QByteArray png = support::PngOf(noise);
    const QString b64 = core::EncodeBase64(png);
    // Below this length the transport would send the text inline, and the attached path would go
    // untested.
    ASSERT_GE(b64.size(), remote::wire::MinAttachedText);
    const QByteArray frame =
        remote::wire::EncodeRequestFrame(1, QStringLiteral("TServerMethods2.SubirImagemCortada3"),
                                         kit::UploadArgs(projeto, 0, 102, userId, 1, b64));
    // The attached text follows the JSON after a NUL. Finding a NUL shows this upload travels
    // attached.
    ASSERT_TRUE(frame.contains('\0')) << "not attached";
    const QString answer =
        kit::Call(*client, "SubirImagemCortada3", kit::UploadArgs(projeto, 0, 102, userId, 1, b64))
            .toString();
    ASSERT_TRUE(answer.contains(QStringLiteral("sucesso"))) << answer.toStdString();
    // The stored bytes must equal the PNG exactly after the attached round trip.
    EXPECT_EQ(kit::ImageBytes(*client, projeto, kit::ImageIds(*client, projeto, 102).last()), png);
    // A stream travels attached as its Base64 text (on one line).
    const int streamed = kit::Call(*client, "SubirImagemCortada",
                                   {projeto, 0, 102, userId, 1, qint64(png.size()),
                                    core::EncodeBase64SingleLine(png)})
                             .toInt();
    // SubirImagemCortada takes the byte count and the single-line Base64 text, and answers the new
    // id as a number.
    EXPECT_EQ(kit::ImageBytes(*client, projeto, streamed), png);

    // Frames whose attached part does not fit its list, by hand.
    kit::RawClient raw(server->Port());
    // rpc.resume binds the raw connection to client's session, so the hand-built uploads below run
    // as the logged-in user.
    const QByteArray resume =
        QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"rpc.resume","params":[")") +
        client->SessionToken().toLatin1() + "\"]}";
    raw.SendFrame(resume);
    ASSERT_TRUE(raw.Answer().contains(QStringLiteral("result")));
    // Builds an upload frame by hand. Index 5, Size, is the byte count, and index 6, where the
    // text belongs, is null. For another paramAt, the text goes inline at 6 and the slot at
    // paramAt is nulled instead, so the list points elsewhere. The compact JSON is followed by a
    // NUL and then the raw bytes.
    const auto frameOf = [&](const char* attached, int paramAt, const QByteArray& bytes) {
        QJsonArray params{projeto, 0, 102, userId, 1, qint64(bytes.size()), QJsonValue()};
        if (paramAt != 6) {
            params[6] = QString::fromLatin1(bytes);
            params[paramAt] = QJsonValue();
        }
        QJsonObject req =
            remote::wire::Request(5, QStringLiteral("TServerMethods2.SubirImagemCortada2"), params);
        req.insert(QStringLiteral("attached"), QJsonDocument::fromJson(attached).array());
        return QJsonDocument(req).toJson(QJsonDocument::Compact) + '\0' + bytes;
    };
    const QByteArray text = core::EncodeBase64(kit::Png()).toLatin1();
    // The text's length as decimal digits, used to write attachment lists whose byte count
    // matches.
    const QByteArray n = QByteArray::number(text.size());
    struct Case
    {
        const char* what;
        QByteArray payload;
        int code;
    };
    // "Too few bytes" announces more bytes than follow, and "bytes left over" announces only 10 of
    // a longer text. Param 9 lies past the seven params. "Its place not null" keeps the text
    // inline at 6 while the list also claims 6; it is built by dropping the closing brace and
    // appending the list. These cases are InvalidRequest. Text attached to the integer at index 1,
    // or bytes that are not UTF-8, are InvalidParams.
    const Case cases[] = {
        {"too few bytes", frameOf(R"([{"param":6,"bytes":999999}])", 6, text),
         code::InvalidRequest},
        {"bytes left over", frameOf(R"([{"param":6,"bytes":10}])", 6, text), code::InvalidRequest},
        {"a param out of range", frameOf("[{\"param\":9,\"bytes\":" + n + "}]", 6, text),
         code::InvalidRequest},
        {"its place not null",
         QJsonDocument(
             remote::wire::Request(5, QStringLiteral("TServerMethods2.SubirImagemCortada2"),
                                   {projeto, 0, 102, userId, 1, 4, QStringLiteral("abcd")}))
                 .toJson(QJsonDocument::Compact)
                 .chopped(1) +
             ",\"attached\":[{\"param\":6,\"bytes\":4}]}" + '\0' + "abcd",
         code::InvalidRequest},
        {"bytes without a list",
         QByteArray(
             R"({"jsonrpc":"2.0","id":5,"method":"rpc.describe","params":["TServerMethods2.Login"]})") +
             '\0' + "zz",
         code::InvalidRequest},
        {"attached to a number", frameOf("[{\"param\":1,\"bytes\":" + n + "}]", 1, text),
         code::InvalidParams},
        {"not UTF-8", frameOf(R"([{"param":6,"bytes":4}])", 6, QByteArray("\xff\xfe\xfd\xfc", 4)),
         code::InvalidParams},
    };
    // After all the bad frames plus one good frame, the list must have grown by exactly one. So
    // none of the bad frames stored anything.
    const auto before = kit::ImageIds(*client, projeto, 102);
    for (const Case& c : cases) {
        raw.SendFrame(c.payload);
        const QJsonObject answer = raw.Answer();
        EXPECT_EQ(
            answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(),
            c.code)
            << c.what;
    }
    // The same list and bytes, well matched, store the image.
    raw.SendFrame(frameOf("[{\"param\":6,\"bytes\":" + n + "}]", 6, text));
    // SubirImagemCortada2 answers the new id as a number.
    EXPECT_TRUE(raw.Answer().value(QStringLiteral("result")).isDouble());
    EXPECT_EQ(kit::ImageIds(*client, projeto, 102).size(), before.size() + 1);
}

TEST_F(ServerTest, ClientTextInErrorsIsCut)
{
    // Used as a project name in both calls and, further down, as a method name.
    const QString longName(200000, QLatin1Char('n'));
    struct Case
    {
        const char* method;
        QJsonArray params;
    };
    const Case cases[] = {
        {"RetornaObsLotes", {longName}},
        {"AlterarStatusLote", {longName, 1, 101, 0, 1}},
    };
    for (const Case& c : cases) {
        QString message;
        // Both calls refuse the unknown project. The message, which could repeat the name, stays
        // under 200 characters.
        EXPECT_EQ(kit::ErrorOf(*client, c.method, c.params, &message), code::ServerError);
        EXPECT_LT(message.size(), 200) << c.method;
    }
    QString message;
    kit::ErrorOf(*client, longName.toLatin1().constData(), {}, &message);
    EXPECT_LT(message.size(), 200);
    // rpc.describe, sent without a login, names a 60000-character method. Its error message is cut
    // as well.
    kit::RawClient raw(server->Port());
    raw.SendFrame(R"({"jsonrpc":"2.0","id":3,"method":"rpc.describe","params":[")" +
                  QByteArray(60000, 'm') + "\"]}");
    EXPECT_LT(raw.Answer()
                  .value(QStringLiteral("error"))
                  .toObject()
                  .value(QStringLiteral("message"))
                  .toString()
                  .size(),
              200);
}

TEST_F(ServerTest, OversizedFrameIsAnsweredAndClosedWithoutHarmToOthers)
{
    // A logged-in connection of another user, which must keep working after the bad connection is
    // closed.
    auto second = kit::Connect(*server);
    kit::Login(*second, server->User(1));
    kit::RawClient raw(server->Port());
    // The four-byte head announces a frame far larger than the server takes, and only 1000 bytes
    // follow. The server answers without waiting for the rest.
    raw.SendRaw(QByteArray("\x7f\xff\xff\xff", 4) + QByteArray(1000, 'x'));
    const QJsonObject answer = raw.Answer();
    EXPECT_EQ(
        answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(),
        code::FrameTooLarge);
    // The id is null because no request could be read from the frame.
    EXPECT_TRUE(answer.value(QStringLiteral("id")).isNull());
    EXPECT_TRUE(raw.ClosedByPeer());
    EXPECT_EQ(kit::ErrorOf(*second, "RetornarProjetos", {}), std::nullopt);
}

TEST_F(ServerTest, UploadsThatAreNotWholePngImagesAreRefusedAndChangeNothing)
{
    const QByteArray png = kit::Png();
    const QString good = core::EncodeBase64(png);
    // A good upload comes first, so that existing names an image of parcel 102 that later calls
    // try to replace.
    const QString b64 =
        kit::Call(*client, "SubirImagemCortada3", kit::UploadArgs(projeto, 0, 102, userId, 1, good))
            .toString();
    const auto ids = kit::ImageIds(*client, projeto, 102);
    const QStringList files = ImageFiles();
    const int existing = ids.last();

    // Payloads that are not a whole PNG: text that is not Base64, Base64 of plain text, the PNG
    // cut to 40 bytes or short by one byte, the PNG followed by 1 MiB of filler, a PNG-like head
    // with filler, and the bytes in jpeg.
    const QString notBase64 = QStringLiteral("@@@ not base64 @@@");
    const QString text = core::EncodeBase64("just some text, not an image");
    const QString truncated = core::EncodeBase64(png.left(40));
    const QString cutByOne = core::EncodeBase64(png.left(png.size() - 1));
    const QString trailing = core::EncodeBase64(png + QByteArray(1 << 20, 'z'));
    const QString fakePng =
        core::EncodeBase64(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, 'z'));
    const QString jpeg = core::EncodeBase64(QByteArray("\xFF\xD8\xFF\xE0 jpeg"));
    // Each of the seven payloads is tried as a new image (id 0) and as a replacement of existing,
    // so 14 pairs of calls in all.
    for (const QString& payload : {notBase64, text, truncated, cutByOne, trailing, fakePng, jpeg}) {
        for (int id : {0, existing}) {
            // The text the panorama window shows as it comes.
            const QJsonValue answer =
                kit::Call(*client, "SubirImagemCortada3",
                          kit::UploadArgs(projeto, id, 102, userId, 1, payload));
            // SubirImagemCortada3 answers these refusals with a non-empty text lacking "sucesso",
            // not with an error.
            EXPECT_TRUE(answer.isString());
            EXPECT_FALSE(answer.toString().contains(QStringLiteral("sucesso")))
                << answer.toString().toStdString();
            EXPECT_FALSE(answer.toString().isEmpty());
            // Where the answer is an id there is no text to give: an error.
            EXPECT_EQ(kit::ErrorOf(*client, "SubirImagemCortada2",
                                   kit::UploadArgs(projeto, id, 102, userId, 1, payload)),
                      code::ServerError)
                << payload.left(20).toStdString();
        }
    }
    // A Size that does not match the text, a stream of bytes that are no PNG.
    QJsonArray wrongSize = kit::UploadArgs(projeto, 0, 102, userId, 1, good);
    // Index 5 is Size. One less than the text's length is a ServerError, even from
    // SubirImagemCortada3.
    wrongSize[5] = qint64(good.size() - 1);
    EXPECT_EQ(kit::ErrorOf(*client, "SubirImagemCortada3", wrongSize), code::ServerError);
    // A stream of 4 bytes that decodes well but is no PNG.
    EXPECT_EQ(
        kit::ErrorOf(*client, "SubirImagemCortada",
                     {projeto, 0, 102, userId, 1, qint64(4), core::EncodeBase64SingleLine("abcd")}),
        code::ServerError);
    // Unknown project, mismatching project id, a parcel that does not own the image.
    EXPECT_EQ(kit::ErrorOf(*client, "SubirImagemCortada3",
                           kit::UploadArgs(QStringLiteral("X"), 0, 102, userId, 1, good)),
              code::ServerError);
    // Project id 2 does not match Quabeno.
    EXPECT_EQ(kit::ErrorOf(*client, "SubirImagemCortada3",
                           kit::UploadArgs(projeto, 0, 102, userId, 2, good)),
              code::ServerError);
    // existing belongs to parcel 102, so replacing it under parcel 101 is refused.
    EXPECT_EQ(kit::ErrorOf(*client, "SubirImagemCortada3",
                           kit::UploadArgs(projeto, existing, 101, userId, 1, good)),
              code::ServerError);
    EXPECT_EQ(kit::ErrorOf(*client, "SubirImagemCortada3",
                           kit::UploadArgs(projeto, 424242, 102, userId, 1, good)),
              code::ServerError);

    // After every refusal, the ids, the folder's files and the bytes of existing must all be as
    // they were.
    EXPECT_EQ(kit::ImageIds(*client, projeto, 102), ids);
    EXPECT_EQ(ImageFiles(), files);
    EXPECT_EQ(kit::ImageBytes(*client, projeto, existing), png);
    EXPECT_FALSE(b64.isEmpty());
}

TEST_F(ServerTest, UploadsAndStatusChangesNeedTheParcelInTheCallsProject)
{
    const QString good = core::EncodeBase64(kit::Png(qRgb(7, 8, 9)));
    const QStringList files = ImageFiles();
    // RetornaLotesNoGeom lists a project's parcels with their statuses. Both projects' answers
    // must be unchanged at the end.
    const auto statusesOf = [&](const QString& p) {
        return kit::Call(*client, "RetornaLotesNoGeom", {p});
    };
    const QJsonValue quabeno = statusesOf(projeto);
    const QJsonValue marvelo = statusesOf(QStringLiteral("Marvelo"));
    // 555 is nobody's parcel; 301 is a parcel of Marvelo, not of Quabeno.
    for (int lote : {555, 301}) {
        const QString answer = kit::Call(*client, "SubirImagemCortada3",
                                         kit::UploadArgs(projeto, 0, lote, userId, 1, good))
                                   .toString();
        // The text answer names the refused parcel's number.
        EXPECT_TRUE(answer.contains(QString::number(lote))) << answer.toStdString();
        EXPECT_FALSE(answer.contains(QStringLiteral("sucesso"))) << answer.toStdString();
        EXPECT_EQ(kit::ErrorOf(*client, "SubirImagemCortada2",
                               kit::UploadArgs(projeto, 0, lote, userId, 1, good)),
                  code::ServerError);
        // No image was stored under that parcel.
        EXPECT_EQ(kit::ImageIds(*client, projeto, lote), QList<int>{});
        // Status 2 is sent with an obs id and status 1 with none, the shape that
        // ParcelStatusChanges accepts for a known parcel. Here both are refused because of the
        // parcel.
        for (int status : {1, 2})
            EXPECT_EQ(kit::ErrorOf(*client, "AlterarStatusLote",
                                   {projeto, 1, lote, status == 2 ? 1 : 0, status}),
                      code::ServerError)
                << lote;
    }
    EXPECT_EQ(ImageFiles(), files);
    EXPECT_EQ(statusesOf(projeto), quabeno);
    EXPECT_EQ(statusesOf(QStringLiteral("Marvelo")), marvelo);
}

TEST_F(ServerTest, AConnectionBoundByResumeLosesItsRightsWhenTheSessionEnds)
{
    auto first = kit::Connect(*server);
    ASSERT_EQ(kit::Login(*first, server->User(1)), server->User(1).id);
    // The session token of first, resumed below on a raw connection of its own.
    const QString token = first->SessionToken();
    kit::RawClient resumed(server->Port());
    // call sends one request on the resumed connection and waits for the answer. errorOf gives the
    // error code, which is undefined when the answer has none.
    const auto call = [&](int id, const char* method, const QJsonArray& params) {
        resumed.SendFrame(
            QJsonDocument(remote::wire::Request(id, QString::fromLatin1(method), params))
                .toJson(QJsonDocument::Compact));
        return resumed.Answer();
    };
    const auto errorOf = [](const QJsonObject& answer) {
        return answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code"));
    };
    // rpc.resume answers with the user id of the session it binds to.
    EXPECT_EQ(call(1, "rpc.resume", {token})
                  .value(QStringLiteral("result"))
                  .toObject()
                  .value(QStringLiteral("user")),
              server->User(1).id);
    EXPECT_TRUE(errorOf(call(2, "TServerMethods2.RetornarProjetos", {})).isUndefined());
    // A new login of the first connection ends the session the second one resumed.
    ASSERT_EQ(kit::Login(*first, server->User(1)), server->User(1).id);
    // The first call after the session ended reports SessionUnknown. The connection is then
    // unbound, so the next call gets NotLoggedIn, and the old token cannot be resumed again.
    EXPECT_EQ(errorOf(call(3, "TServerMethods2.RetornarProjetos", {})).toInt(),
              code::SessionUnknown);
    EXPECT_EQ(errorOf(call(4, "TServerMethods2.RetornarProjetos", {})).toInt(), code::NotLoggedIn);
    EXPECT_EQ(errorOf(call(5, "rpc.resume", {token})).toInt(), code::SessionUnknown);
    // The connection that logged in again holds the new session and keeps working.
    EXPECT_EQ(kit::ErrorOf(*first, "RetornarProjetos", {}), std::nullopt);
}

TEST_F(ServerTest, ReplaceAndDeleteKeepOneFilePerImage)
{
    const QByteArray first = kit::Png(qRgb(1, 2, 3));
    // A different colour and size (20 by 10), so its bytes differ from the first image's.
    const QByteArray second = kit::Png(qRgb(4, 5, 6), 20, 10);
    kit::Call(*client, "SubirImagemCortada3",
              kit::UploadArgs(projeto, 0, 101, userId, 1, core::EncodeBase64(first)));
    const int id = kit::ImageIds(*client, projeto, 101).last();
    // The file count after the first upload. Replacing the image must leave it unchanged.
    const qsizetype filesBefore = ImageFiles().size();

    // Uploading with an existing image's id replaces it, and the answer contains "substituída".
    const QString answer =
        kit::Call(*client, "SubirImagemCortada3",
                  kit::UploadArgs(projeto, id, 101, userId, 1, core::EncodeBase64(second)))
            .toString();
    EXPECT_TRUE(answer.contains(QStringLiteral("substituída"))) << answer.toStdString();
    EXPECT_EQ(kit::ImageBytes(*client, projeto, id), second);
    EXPECT_EQ(ImageFiles().size(), filesBefore); // the old file went away

    // Deleting removes the id from the list and its file from the folder.
    kit::Call(*client, "ExcluirImagemCortada", {projeto, id, 1, userId});
    EXPECT_FALSE(kit::ImageIds(*client, projeto, 101).contains(id));
    EXPECT_EQ(ImageFiles().size(), filesBefore - 1);
    // Once the image is deleted, reading it, deleting it again, or deleting id 0 is each a
    // ServerError.
    EXPECT_EQ(kit::ErrorOf(*client, "RetornarImagemCortada", {projeto, id}), code::ServerError);
    EXPECT_EQ(kit::ErrorOf(*client, "ExcluirImagemCortada", {projeto, id, 1, userId}),
              code::ServerError);
    EXPECT_EQ(kit::ErrorOf(*client, "ExcluirImagemCortada", {projeto, 0, 1, userId}),
              code::ServerError);
}

TEST_F(ServerTest, ParcelStatusChanges)
{
    // First table of RetornaObsLotes for a project. The first column of its first row is taken as
    // an obs id of that project.
    const auto obsOf = [&](const QString& p) {
        return TFDJSONDataSets::FromJson(kit::Call(*client, "RetornaObsLotes", {p}).toObject())
            .Item(0);
    };
    const int obs = obsOf(projeto).rows[0][0].toInt();
    const int foreignObs = obsOf(QStringLiteral("Marvelo")).rows[0][0].toInt();
    const auto statusOf = [&](int lote) {
        const auto ds = TFDJSONDataSets::FromJson(
                            kit::Call(*client, "RetornaLotesNoGeom", {projeto}).toObject())
                            .Item(0);
        for (const auto& row : ds.rows)
            if (row[0].toInt() == lote)
                return row[1].toString();
        return QStringLiteral("<none>");
    };
    struct Case
    {
        int projId, lote, obsId, status;
        std::optional<QString> expected; // nullopt: refused
    };
    // Cases run in order. The first sets 101 to "ok" with status 1 and no obs. The second sets it
    // to "revisar" with status 2 and a Quabeno obs. Refused cases: an unknown parcel, status 1
    // with an obs, status 2 without one or with Marvelo's obs, status 3, project id 2, and parcel
    // 0.
    const Case cases[] = {
        {1, 101, 0, 1, QStringLiteral("ok")},  {1, 101, obs, 2, QStringLiteral("revisar")},
        {1, 555, 0, 1, std::nullopt}, // a parcel the server does not know
        {1, 101, obs, 1, std::nullopt},        {1, 101, 0, 2, std::nullopt},
        {1, 101, foreignObs, 2, std::nullopt}, {1, 101, 0, 3, std::nullopt},
        {2, 101, 0, 1, std::nullopt},          {1, 0, 0, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        // Read before each call. A refused call must leave the status as it was, which is
        // "revisar" after the second case.
        const QString before = statusOf(c.lote);
        const auto err = kit::ErrorOf(*client, "AlterarStatusLote",
                                      {projeto, c.projId, c.lote, c.obsId, c.status});
        if (c.expected) {
            EXPECT_EQ(err, std::nullopt) << c.lote << " " << c.status;
            EXPECT_EQ(statusOf(c.lote), *c.expected);
        } else {
            EXPECT_EQ(err, code::ServerError) << c.lote << " " << c.status;
            EXPECT_EQ(statusOf(c.lote), before);
        }
    }
}

TEST_F(ServerTest, PipelinedCallsOfOneConnectionAreAnsweredInOrder)
{
    kit::RawClient raw(server->Port());
    // Binds the raw connection to client's session, so the methods below are allowed.
    raw.SendFrame(R"({"jsonrpc":"2.0","id":1,"method":"rpc.resume","params":[")" +
                  client->SessionToken().toLatin1() + "\"]}");
    ASSERT_TRUE(raw.Answer().contains(QStringLiteral("result")));
    // Slow and quick calls mixed: an upload, lists, a status change, a refusal.
    const QString b64 = core::EncodeBase64(kit::Png(qRgb(3, 1, 4)));
    // Each entry holds a method name and its params. The upload is the slowest call, and the image
    // read of id 424242 is a refusal.
    const QJsonArray calls[] = {
        {QStringLiteral("SubirImagemCortada2"), kit::UploadArgs(projeto, 0, 101, userId, 1, b64)},
        {QStringLiteral("RetornarProjetos"), QJsonArray{}},
        {QStringLiteral("RetornaObsLotes"), QJsonArray{projeto}},
        {QStringLiteral("RetornarImagemCortada"), QJsonArray{projeto, 424242}},
        {QStringLiteral("AlterarStatusLote"), QJsonArray{projeto, 1, 101, 0, 1}},
        {QStringLiteral("RetornaLotesNoGeom"), QJsonArray{projeto}},
    };
    QByteArray frames;
    // 20 frames cycle through the six calls (i % 6) with ids 100 to 119. They are sent in one
    // write, so the server has them all at once.
    for (int i = 0; i < 20; ++i) {
        const QJsonArray& c = calls[i % 6];
        frames += remote::wire::EncodeFrame(remote::wire::Request(
            100 + i, QStringLiteral("TServerMethods2.") + c.at(0).toString(), c.at(1).toArray()));
    }
    raw.SendRaw(frames);
    // Answers must come back in the order sent, even where a quick call follows the slow upload.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(raw.Answer().value(QStringLiteral("id")).toInt(), 100 + i);
}

TEST_F(ServerTest, AHalfSentFrameHoldsUpNobodyElse)
{
    kit::RawClient slow(server->Port());
    const QByteArray frame = remote::wire::EncodeFrame(QByteArray(
        R"({"jsonrpc":"2.0","id":5,"method":"rpc.describe","params":["TServerMethods2.Login"]})"));
    // Only half the frame is sent. The server must go on serving client while it waits for the
    // rest.
    slow.SendRaw(frame.left(frame.size() / 2));
    EXPECT_EQ(kit::ErrorOf(*client, "RetornarProjetos", {}), std::nullopt);
    slow.SendRaw(frame.mid(frame.size() / 2));
    // The second half completes the frame, which is then answered with its own id.
    EXPECT_EQ(slow.Answer().value(QStringLiteral("id")).toInt(), 5);
}

TEST_F(ServerTest, AnOverlongHttpHeadIsRefused)
{
    QTcpSocket s;
    s.connectToHost(server->Host(), static_cast<quint16>(server->PhotoPort()));
    ASSERT_TRUE(s.waitForConnected(10000));
    // A request line plus one header 20000 bytes long with no line end, so the head never
    // completes.
    s.write("GET /?foto=x HTTP/1.1\r\nX-Filler: " + QByteArray(20000, 'a'));
    s.waitForBytesWritten(10000);
    QByteArray reply;
    // Reads until the server closes the socket or nothing arrives for 10 seconds. The last readAll
    // collects bytes that came with the close.
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(10000))
        reply += s.readAll();
    reply += s.readAll();
    // 431 is the HTTP status for request header fields that are too large.
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 431")) << reply.left(40).constData();
}
