// The reference server under a siege: a database held by another process,
// strangers that storm, hold or abandon logins, clients that never read their
// answers. Each test starts its own server with short limits.

#include "ServerTestKit.h"
#include "support/HeapCounter.h"
#include "support/Loopback.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QThread>
#include <QtEndian>
#include <chrono>
#include <sqlite3.h>
#include <thread>
#include <vector>

namespace code = remote::ErrorCode;

// As the server counts them (two by default).
constexpr int LoginThrottleFreeFailures = 2;

namespace {

using Clock = std::chrono::steady_clock;

QStringList Args(std::initializer_list<std::pair<const char*, int>> options)
{
    QStringList args;
    for (const auto& [flag, value] : options)
        args << QString::fromLatin1(flag) << QString::number(value);
    return args;
}

// A connection of the database's own, as an administrator's shell would hold one.
class Shell
{
public:
    explicit Shell(const QString& path)
    {
        EXPECT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &FDb, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
    }
    ~Shell() { sqlite3_close(FDb); }
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    void Exec(const char* sql)
    {
        ASSERT_EQ(sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    qint64 Count(const char* sql)
    {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(FDb, sql, -1, &st, nullptr), SQLITE_OK);
        const qint64 n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    }

private:
    sqlite3* FDb = nullptr;
};

QByteArray LoginRequest(int id, const QString& user, const QString& password)
{
    return QJsonDocument(
               remote::wire::Request(id, QStringLiteral("TServerMethods2.Login"), {user, password}))
        .toJson(QJsonDocument::Compact);
}

bool LoggedIn(const QJsonObject& answer)
{
    return answer.value(QStringLiteral("session")).isString();
}

class SiegeTest : public ::testing::Test
{
protected:
    void SetUp() override { support::EnsureCoreApplication(); }
    support::ServerProcess server;
};

} // namespace

TEST_F(SiegeTest, ALockedDatabaseFailsTheCallAndTheServerGoesOn)
{
    server.SetExtraArguments(Args({{"--db-busy-ms", 200}}));
    server.Start();
    auto reader = kit::Connect(server);
    ASSERT_EQ(kit::Login(*reader, server.User(0)), server.User(0).id);
    {
        Shell shell(server.DatabasePath());
        shell.Exec("BEGIN IMMEDIATE");
        // A login opens a session, which writes: it waits, then fails alone.
        auto late = kit::Connect(server);
        QString message;
        EXPECT_EQ(
            kit::ErrorOf(*late, "Login", {server.User(1).name, server.User(1).password}, &message),
            code::InternalError);
        EXPECT_EQ(message, QStringLiteral("Erro interno do servidor."));
        // Reads go on beside the held lock.
        EXPECT_EQ(kit::ErrorOf(*reader, "RetornarProjetos", {}), std::nullopt);
        shell.Exec("ROLLBACK");
    }
    auto again = kit::Connect(server);
    EXPECT_EQ(kit::Login(*again, server.User(1)), server.User(1).id);
    EXPECT_EQ(kit::ErrorOf(*reader, "RetornarProjetos", {}), std::nullopt);
}

TEST_F(SiegeTest, ARefusedLoginStartsTheLoginTimeAgain)
{
    constexpr int kTimeoutSeconds = 3;
    server.SetExtraArguments(Args({{"--login-timeout-seconds", kTimeoutSeconds}}));
    server.Start();
    kit::RawClient c(server.Port());
    const auto connected = Clock::now();
    QThread::msleep(2000);
    c.SendFrame(LoginRequest(1, server.User(0).name, QStringLiteral("errada")));
    ASSERT_FALSE(LoggedIn(c.Answer()));
    // Past the first time-out, within the one the refusal started.
    std::this_thread::sleep_until(connected + std::chrono::milliseconds(3600));
    c.SendFrame(LoginRequest(2, server.User(0).name, server.User(0).password));
    EXPECT_TRUE(LoggedIn(c.Answer()));
}

TEST_F(SiegeTest, SessionsIdlePastTheLimitArePurgedAtStartUp)
{
    server.Start();
    QString token;
    {
        auto c = kit::Connect(server);
        ASSERT_EQ(kit::Login(*c, server.User(0)), server.User(0).id);
        token = c->SessionToken();
    }
    server.Stop();
    {
        Shell shell(server.DatabasePath());
        shell.Exec("UPDATE sessoes SET ultimo_uso = ultimo_uso - 7200");
    }
    // Two hours idle: past a limit of one hour, within one of three.
    server.SetExtraArguments(Args({{"--session-idle-minutes", 60}}));
    server.Restart();
    server.Stop();
    EXPECT_EQ(Shell(server.DatabasePath()).Count("SELECT count(*) FROM sessoes"), 0);
    server.SetExtraArguments(Args({{"--session-idle-minutes", 180}}));
    server.Restart();
    kit::RawClient c(server.Port());
    c.SendRaw(
        remote::wire::EncodeFrame(remote::wire::Request(1, QStringLiteral("rpc.resume"), {token})));
    EXPECT_EQ(
        c.Answer().value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(),
        code::SessionUnknown);
}

// A stranger's connections whose wrong logins (with the operator's own name)
// wait out their delays fill the cap beside logged-in ones: the operator, from
// another address, still logs in.
TEST_F(SiegeTest, HeldLoginsAtTheCapMakeRoomForAnOperatorOfAnotherAddress)
{
    constexpr int kCap = 12;
    constexpr int kHeld = 10;
    server.SetExtraArguments(Args({{"--max-connections", kCap},
                                   {"--max-pre-login-per-address", 100},
                                   {"--login-delay-ms", 60000},
                                   {"--login-timeout-seconds", 120}}));
    server.Start();
    const support::SeedUser& owner = server.User(0);
    const QString stranger = QStringLiteral("127.0.0.2");
    {
        // The address's free failures, so that each of its next ones is delayed.
        kit::RawClient burner(server.Port(), stranger);
        for (int i = 1; i <= LoginThrottleFreeFailures; ++i) {
            burner.SendFrame(LoginRequest(i, QStringLiteral("ninguem"), QStringLiteral("x")));
            ASSERT_FALSE(LoggedIn(burner.Answer()));
        }
    }
    std::vector<std::unique_ptr<kit::RawClient>> held;
    for (int i = 0; i < kHeld; ++i) {
        held.push_back(std::make_unique<kit::RawClient>(server.Port(), stranger));
        held.back()->SendFrame(LoginRequest(i + 1, owner.name, QStringLiteral("errada%1").arg(i)));
    }
    {
        // Calls of one address are taken in order: when this one is answered,
        // every login before it has been refused and waits out its delay.
        kit::RawClient last(server.Port(), stranger);
        last.SendFrame(R"({"jsonrpc":"2.0","id":1,"method":"rpc.describe",)"
                       R"("params":["TServerMethods2.Login"]})");
        ASSERT_TRUE(last.Answer().contains(QStringLiteral("result")));
    }
    std::vector<std::unique_ptr<kit::RawClient>> operators;
    for (int i = 0; i < kCap - kHeld; ++i) {
        operators.push_back(
            std::make_unique<kit::RawClient>(server.Port(), QStringLiteral("127.0.0.4")));
        operators.back()->SendFrame(LoginRequest(1, server.User(1).name, server.User(1).password));
        ASSERT_TRUE(LoggedIn(operators.back()->Answer()));
    }

    kit::RawClient operatorClient(server.Port(), QStringLiteral("127.0.0.3"));
    operatorClient.SendFrame(LoginRequest(1, owner.name, owner.password));
    EXPECT_TRUE(LoggedIn(operatorClient.Answer()));
    // The stranger's oldest connection made room.
    EXPECT_TRUE(held.front()->ClosedByPeer());
}

TEST_F(SiegeTest, OneAddressKeepsOnlyItsShareOfConnectionsBeforeLogin)
{
    constexpr int kShare = 4;
    server.SetExtraArguments(Args({{"--max-pre-login-per-address", kShare},
                                   {"--login-delay-ms", 60000},
                                   {"--login-timeout-seconds", 120}}));
    server.Start();
    const QString stranger = QStringLiteral("127.0.0.2");
    {
        // The address's free failures, so that each of its next ones is delayed.
        kit::RawClient burner(server.Port(), stranger);
        for (int i = 1; i <= LoginThrottleFreeFailures; ++i) {
            burner.SendFrame(LoginRequest(i, QStringLiteral("ninguem"), QStringLiteral("x")));
            ASSERT_FALSE(LoggedIn(burner.Answer()));
        }
    }
    // Its share of connections, each with a refused login that waits out its delay.
    std::vector<std::unique_ptr<kit::RawClient>> held;
    for (int i = 0; i < kShare - 1; ++i) {
        held.push_back(std::make_unique<kit::RawClient>(server.Port(), stranger));
        held.back()->SendFrame(LoginRequest(i + 1, QStringLiteral("ninguem"), QStringLiteral("y")));
    }
    kit::RawClient last(server.Port(), stranger);
    last.SendFrame(LoginRequest(9, QStringLiteral("ninguem"), QStringLiteral("z")));
    ASSERT_TRUE(last.Answer(1000).isEmpty()); // held too, so all of them are
    // No room left for the address: the next are closed at once.
    kit::RawClient more(server.Port(), stranger);
    EXPECT_TRUE(more.ClosedByPeer());
    // Another address has a share of its own.
    kit::RawClient operatorClient(server.Port(), QStringLiteral("127.0.0.3"));
    operatorClient.SendFrame(LoginRequest(1, server.User(0).name, server.User(0).password));
    EXPECT_TRUE(LoggedIn(operatorClient.Answer()));
}

TEST_F(SiegeTest, LoginsOfClosedConnectionsAreNeverChecked)
{
    server.Start();
    for (int i = 0; i < 500; ++i) {
        kit::RawClient gone(server.Port(), QStringLiteral("127.0.0.2"));
        gone.SendFrame(LoginRequest(1, QStringLiteral("ninguem"), QStringLiteral("adivinha")));
        gone.Close();
    }
    // 500 checks would take several seconds; the few begun before their
    // connections closed take well under that.
    kit::RawClient operatorClient(server.Port(), QStringLiteral("127.0.0.3"));
    operatorClient.SendFrame(LoginRequest(1, server.User(0).name, server.User(0).password));
    EXPECT_TRUE(LoggedIn(operatorClient.Answer(3000)));
}

namespace {

// A large PNG made fast: stored without compression.
QByteArray StoredPng(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 100);
    return png;
}

QByteArray ResumeFrame(const QString& token)
{
    return remote::wire::EncodeFrame(
        remote::wire::Request(1, QStringLiteral("rpc.resume"), {token}));
}

} // namespace

TEST_F(SiegeTest, ReadersThatReadNothingCostTheServerABoundedBacklog)
{
    support::HeapCounter heap;
    ASSERT_TRUE(heap.Ready());
    heap.Attach(server);
    server.Start();
    auto c = kit::Connect(server);
    const int user = kit::Login(*c, server.User(0));
    ASSERT_EQ(user, server.User(0).id);
    const QByteArray png = support::NoisyPng(850); // about 2 MiB, 2.8 MiB as an answer
    ASSERT_TRUE(kit::Call(*c, "SubirImagemCortada3",
                          kit::UploadArgs(QStringLiteral("Quabeno"), 0, 101, user, 1,
                                          core::EncodeBase64(png)))
                    .toString()
                    .contains(QStringLiteral("sucesso")));
    const QList<int> ids = kit::ImageIds(*c, QStringLiteral("Quabeno"), 101);
    ASSERT_FALSE(ids.isEmpty());
    heap.ResetPeak();
    QByteArray reads;
    for (int i = 0; i < 30; ++i)
        reads += remote::wire::EncodeFrame(
            remote::wire::Request(i + 2, QStringLiteral("TServerMethods2.RetornarImagemCortada"),
                                  {QStringLiteral("Quabeno"), ids.last()}));
    std::vector<std::unique_ptr<kit::RawClient>> readers;
    for (int r = 0; r < 4; ++r) {
        readers.push_back(std::make_unique<kit::RawClient>(server.Port()));
        readers.back()->SendRaw(ResumeFrame(c->SessionToken()) + reads);
    }
    // Unbounded, each reader's answers would pile up (30 of them: 84 MiB).
    constexpr long long kBound = 80 << 20;
    EXPECT_LT(heap.SettledPeak(), kBound);
    EXPECT_GT(heap.PeakAboveReset(), 2 << 20) << "no answer was counted";
    EXPECT_EQ(kit::ErrorOf(*c, "RetornarProjetos", {}), std::nullopt);
}

// Large answers built side by side by four readers that read nothing: each
// costs about its own size in heap while it is built and waits, and the
// unsent backlog of a reader stops its next call. (Resident memory under such
// readers is the soak benchmark's "nonreaders".)
TEST_F(SiegeTest, LargeImageAnswersCostAboutTheirSizeWhileBuilt)
{
    support::HeapCounter heap;
    ASSERT_TRUE(heap.Ready());
    heap.Attach(server);
    server.SetExtraArguments(Args({{"--workers", 4}}));
    server.Start();
    auto c = kit::Connect(server);
    const int user = kit::Login(*c, server.User(0));
    ASSERT_EQ(user, server.User(0).id);
    const QByteArray png = StoredPng(1400); // about 5.6 MiB, 7.7 MiB as an answer
    ASSERT_TRUE(kit::Call(*c, "SubirImagemCortada3",
                          kit::UploadArgs(QStringLiteral("Quabeno"), 0, 101, user, 1,
                                          core::EncodeBase64(png)))
                    .toString()
                    .contains(QStringLiteral("sucesso")));
    const QList<int> ids = kit::ImageIds(*c, QStringLiteral("Quabeno"), 101);
    ASSERT_FALSE(ids.isEmpty());
    const qint64 answer = core::EncodeBase64(png).toLatin1().size();
    QByteArray reads;
    for (int i = 0; i < 4; ++i)
        reads += remote::wire::EncodeFrame(
            remote::wire::Request(i + 2, QStringLiteral("TServerMethods2.RetornarImagemCortada"),
                                  {QStringLiteral("Quabeno"), ids.last()}));
    heap.ResetPeak();
    ASSERT_GT(heap.Live(), 0) << "the counter is not preloaded into the server";
    std::vector<std::unique_ptr<kit::RawClient>> readers;
    for (int r = 0; r < 4; ++r) {
        readers.push_back(std::make_unique<kit::RawClient>(server.Port()));
        readers.back()->SendRaw(ResumeFrame(c->SessionToken()) + reads);
    }
    // Each reader's first answer is built; its backlog then stops the next.
    // A reader that reads at last gets every answer, whole.
    readers.front()->Answer(); // to rpc.resume
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(QByteArray::fromBase64(readers.front()
                                             ->Answer(20000)
                                             .value(QStringLiteral("result"))
                                             .toString()
                                             .toLatin1()),
                  png)
            << i;
    // One answer per reader at a time, and what building them takes besides
    // (the stored file read in chunks): about 5.3 answers here. Built as a
    // UTF-16 text and a document, the four answers took 120-140 MiB at once.
    const qint64 bound = 6 * answer + (8 << 20);
    EXPECT_LE(heap.PeakAboveReset(), bound)
        << "answer " << answer << " bytes, heap peak " << heap.PeakAboveReset();
    EXPECT_GE(heap.PeakAboveReset(), answer) << "no answer was counted";
}

TEST_F(SiegeTest, AnAttachmentListLongerThanAnyCallIsRefusedUnparsed)
{
    support::HeapCounter heap;
    ASSERT_TRUE(heap.Ready());
    heap.Attach(server);
    server.Start();
    auto c = kit::Connect(server);
    ASSERT_EQ(kit::Login(*c, server.User(0)), server.User(0).id);
    kit::RawClient raw(server.Port());
    raw.SendRaw(ResumeFrame(c->SessionToken()));
    ASSERT_TRUE(raw.Answer().contains(QStringLiteral("result")));
    QByteArray list;
    for (int i = 0; i < 300000; ++i)
        list += i == 0 ? R"({"param":0,"bytes":0})" : R"(,{"param":0,"bytes":0})";
    ASSERT_GT(heap.Live(), 0) << "the counter is not preloaded into the server";
    heap.ResetPeak();
    raw.SendFrame(R"({"jsonrpc":"2.0","id":9,"method":"TServerMethods2.RetornarProjetos",)"
                  R"("params":[null],"attached":[)" +
                  list + "]}");
    const QJsonObject answer = raw.Answer();
    EXPECT_EQ(
        answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(),
        code::InvalidRequest);
    // Parsed, the list alone would take hundreds of MiB; the frame is 6.6 MiB.
    EXPECT_LT(heap.PeakAboveReset(), 32 << 20);
    EXPECT_EQ(kit::ErrorOf(*c, "RetornarProjetos", {}), std::nullopt);
}

// Refused at its start, the rest of such a frame is never waited for: the
// answer comes while most of the frame is still unsent, and the connection
// is then closed.
TEST_F(SiegeTest, AFrameWithTooManyValuesIsAnsweredBeforeItsRestArrives)
{
    server.Start();
    auto c = kit::Connect(server);
    ASSERT_EQ(kit::Login(*c, server.User(0)), server.User(0).id);
    kit::RawClient raw(server.Port());
    raw.SendRaw(ResumeFrame(c->SessionToken()));
    ASSERT_TRUE(raw.Answer().contains(QStringLiteral("result")));
    QByteArray start = R"({"jsonrpc":"2.0","id":9,"method":"TServerMethods2.RetornarProjetos",)"
                       R"("params":[null],"attached":[)";
    for (int i = 0; i < 10000; ++i)
        start += i == 0 ? R"({"param":0,"bytes":0})" : R"(,{"param":0,"bytes":0})";
    QByteArray head(4, Qt::Uninitialized);
    qToBigEndian(quint32(32 << 20), head.data()); // of which about 220 KiB are sent
    raw.SendRaw(head + start);
    const QJsonObject answer = raw.Answer(5000);
    EXPECT_EQ(
        answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(),
        code::InvalidRequest);
    EXPECT_TRUE(raw.ClosedByPeer());
    EXPECT_EQ(kit::ErrorOf(*c, "RetornarProjetos", {}), std::nullopt);
}

// An upload that its Size, or the size of its request, already shows too
// large is refused before its text is taken out of the request, which would
// cost several times its size.
TEST_F(SiegeTest, AnUploadTooLargeByItsSizeIsRefusedBeforeItsTextIsTaken)
{
    support::HeapCounter heap;
    ASSERT_TRUE(heap.Ready());
    heap.Attach(server);
    server.SetExtraArguments(Args({{"--max-image-mib", 2}}));
    server.Start();
    auto c = kit::Connect(server);
    const int user = kit::Login(*c, server.User(0));
    ASSERT_EQ(user, server.User(0).id);
    kit::RawClient raw(server.Port());
    raw.SendRaw(ResumeFrame(c->SessionToken()));
    ASSERT_TRUE(raw.Answer().contains(QStringLiteral("result")));
    constexpr qint64 kText = 12 << 20;
    const QString text(kText, QLatin1Char('A'));
    struct Case
    {
        const char* what;
        qint64 size;
        const char* shown;
    };
    const Case cases[] = {{"its Size", kText, "9.0 MiB"}, {"a Size that lies", 1000, "8.5 MiB"}};
    for (const Case& k : cases) {
        const QByteArray frame = remote::wire::EncodeFrame(
            remote::wire::Request(2, QStringLiteral("TServerMethods2.SubirImagemCortada3"),
                                  {QStringLiteral("Quabeno"), 0, 101, user, 1, k.size, text}));
        heap.ResetPeak();
        raw.SendRaw(frame);
        const QString answer = raw.Answer().value(QStringLiteral("result")).toString();
        const long long peak = heap.SettledPeak();
        EXPECT_TRUE(answer.contains(QStringLiteral("2.0 MiB")) &&
                    answer.contains(QLatin1String(k.shown)))
            << k.what << ": " << answer.toStdString();
        // The frame and its document: about twice its size (five times when
        // the text was taken as UTF-16 and then UTF-8).
        EXPECT_LT(peak, 3 * kText) << k.what;
        EXPECT_GT(peak, kText) << k.what << ": the frame was not counted";
    }
}

// Large frames sent back to back on one connection are read into the block
// of the one before and their long inline texts are set aside unparsed: each
// is answered as the same request whose text the JSON parser has to read (a
// first character written as \u00XX), and the images stored are the ones sent.
TEST_F(SiegeTest, LargeFramesBackToBackAreAnsweredAsWhenParsedWhole)
{
    server.Start();
    auto c = kit::Connect(server);
    const int user = kit::Login(*c, server.User(0));
    ASSERT_EQ(user, server.User(0).id);
    const QString projeto = QStringLiteral("Quabeno");
    const QByteArray big = support::NoisyPng(900), small = support::NoisyPng(450);
    const QString bigText = core::EncodeBase64(big), smallText = core::EncodeBase64(small);
    ASSERT_TRUE(bigText.contains(QLatin1String("\r\n")));
    const QString notBase64(1'500'000, QLatin1Char('!'));
    const auto upload = [&](const QString& text, qint64 size) {
        return QJsonArray{projeto, 0, 101, user, 1, size, text};
    };
    const QString text3 = QStringLiteral("TServerMethods2.SubirImagemCortada3");
    const QString stream = QStringLiteral("TServerMethods2.SubirImagemCortada");
    struct Case
    {
        const char* what;
        QString method;
        QJsonArray params;
        int longAt;
        const QByteArray* stored; // the image it stores, if any
    };
    const Case cases[] = {
        {"a large image", text3, upload(bigText, bigText.size()), 6, &big},
        {"a smaller one in the same block", text3, upload(smallText, smallText.size()), 6, &small},
        {"a Size that lies", text3, upload(bigText, 1000), 6, nullptr},
        {"not Base64", text3, upload(notBase64, notBase64.size()), 6, nullptr},
        {"a text for a number",
         text3,
         {projeto, notBase64, 101, user, 1, 4, QStringLiteral("abcd")},
         1,
         nullptr},
        {"a stream", stream, upload(core::EncodeBase64SingleLine(small), small.size()), 6, &small},
        {"a stream not Base64", stream, upload(notBase64, notBase64.size()), 6, nullptr},
    };
    const auto written = [&](const Case& k, bool whole) {
        QByteArray json = QJsonDocument(remote::wire::Request(9, k.method, k.params))
                              .toJson(QJsonDocument::Compact);
        if (whole) {
            const QByteArray text = k.params.at(k.longAt).toString().left(32).toUtf8();
            const qsizetype at = json.indexOf('"' + text) + 1;
            json.replace(at, 1, QByteArray("\\u00") + QByteArray(1, json[at]).toHex());
        }
        return remote::wire::EncodeFrame(json);
    };
    kit::RawClient raw(server.Port());
    raw.SendRaw(ResumeFrame(c->SessionToken()));
    ASSERT_TRUE(raw.Answer().contains(QStringLiteral("result")));
    QByteArray frames;
    for (const Case& k : cases)
        frames += written(k, false) + written(k, true);
    // The attached text as the client sends it, after the inline ones.
    frames += remote::wire::EncodeRequestFrame(9, text3, cases[0].params);
    raw.SendRaw(frames);
    const QRegularExpression ids(QStringLiteral("\\d+"));
    const auto shown = [&](const QJsonObject& answer) {
        return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))
            .replace(ids, QStringLiteral("#"));
    };
    int stored = 0;
    QString firstUpload;
    for (const Case& k : cases) {
        const QJsonObject set = raw.Answer(60000), whole = raw.Answer(60000);
        ASSERT_FALSE(set.isEmpty()) << k.what;
        EXPECT_EQ(shown(set), shown(whole)) << k.what;
        const QJsonValue result = set.value(QStringLiteral("result"));
        const bool saved =
            result.isDouble() || result.toString().contains(QStringLiteral("sucesso"));
        EXPECT_EQ(saved, k.stored != nullptr) << k.what << ": " << shown(set).toStdString();
        if (k.stored)
            stored += 2;
        if (firstUpload.isEmpty())
            firstUpload = shown(set);
    }
    EXPECT_EQ(shown(raw.Answer(60000)), firstUpload) << "attached";
    const QList<int> images = kit::ImageIds(*c, projeto, 101);
    ASSERT_GE(images.size(), stored + 1);
    const QList<const QByteArray*> expected = {&big, &big, &small, &small, &small, &small, &big};
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(kit::ImageBytes(*c, projeto, images[images.size() - expected.size() + i]),
                  *expected[i])
            << "image " << i;
}
