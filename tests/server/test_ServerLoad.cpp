// The reference server under hostile or careless clients: floods, idle
// connections, descriptor exhaustion. Each test starts its own server, as a
// flood leaves traces (slowed logins, held connections) others would feel.

#include "ServerTestKit.h"

#include <QDir>
#include <QFile>
#include <sys/resource.h>
#include <sys/socket.h>
#include <vector>

namespace code = remote::ErrorCode;

namespace {

const QString kProjeto = QStringLiteral("Quabeno");

QByteArray LoginFrame(int id, const char* user, const char* password)
{
    return remote::wire::EncodeFrame(
        remote::wire::Request(id, QStringLiteral("TServerMethods2.Login"),
                              {QString::fromLatin1(user), QString::fromLatin1(password)}));
}

// Another client logs in and reads the project list, waiting for each answer
// within the transport's time-out.
void ExpectAnOperatorIsServed(const support::ServerProcess& server)
{
    auto c = kit::Connect(server);
    ASSERT_EQ(kit::Login(*c, server.User(1)), server.User(1).id);
    EXPECT_EQ(kit::ErrorOf(*c, "RetornarProjetos", {}), std::nullopt);
}

class LoadTest : public ::testing::Test
{
protected:
    void SetUp() override { support::EnsureCoreApplication(); }
    support::ServerProcess server;
};

} // namespace

TEST_F(LoadTest, PipelinedLoginsOfAStrangerHoldUpNoOperator)
{
    server.Start();
    kit::RawClient flood(server.Port());
    QByteArray frames;
    for (int i = 0; i < 400; ++i)
        frames += LoginFrame(i + 1, "ninguem", "adivinha");
    flood.SendRaw(frames);
    ExpectAnOperatorIsServed(server);
    // The flood is answered in order, each refused.
    const QJsonObject first = flood.Answer();
    EXPECT_EQ(first.value(QStringLiteral("id")).toInt(), 1);
    EXPECT_TRUE(first.value(QStringLiteral("session")).isNull());
}

TEST_F(LoadTest, IdleStrangersCannotLockOperatorsOut)
{
    server.Start(); // at most 64 connections by default
    std::vector<std::unique_ptr<kit::RawClient>> idle;
    for (int i = 0; i < 80; ++i)
        idle.push_back(std::make_unique<kit::RawClient>(server.Port()));
    // A frame on the newest idle connection makes sure the server has taken them all.
    idle.back()->SendFrame(R"({"jsonrpc":"2.0","id":1,"method":"rpc.describe",)"
                           R"("params":["TServerMethods2.Login"]})");
    idle.back()->Answer();
    ExpectAnOperatorIsServed(server);
    EXPECT_TRUE(idle.front()->ClosedByPeer()); // the oldest stranger made room
}

TEST_F(LoadTest, AStrangerThatNeverLogsInIsHungUp)
{
    server.SetExtraArguments({QStringLiteral("--login-timeout-seconds"), QStringLiteral("1")});
    server.Start();
    kit::RawClient stranger(server.Port());
    EXPECT_TRUE(stranger.ClosedByPeer());
    ExpectAnOperatorIsServed(server);
}

TEST_F(LoadTest, AStrangersLargeFrameIsRefusedUnread)
{
    server.Start();
    kit::RawClient stranger(server.Port());
    // 1 MiB announced, far below the frame limit, but the sender has not logged in.
    stranger.SendRaw(QByteArray("\x00\x10\x00\x00", 4) + QByteArray(1000, 'x'));
    const QJsonObject answer = stranger.Answer();
    EXPECT_EQ(
        answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(),
        code::FrameTooLarge);
    EXPECT_TRUE(stranger.ClosedByPeer());
    ExpectAnOperatorIsServed(server);
}

TEST_F(LoadTest, TheServerAcceptsAgainWhenDescriptorsFreeUp)
{
    // Few descriptors for the server (it inherits the limit), many photo connections
    // allowed, also from one address.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 96;
    server.SetExtraArguments({QStringLiteral("--photo-max-connections"), QStringLiteral("10000"),
                              QStringLiteral("--photo-max-per-address"), QStringLiteral("10000"),
                              QStringLiteral("--photo-timeout-seconds"), QStringLiteral("600")});
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    try {
        server.Start();
    } catch (...) {
        ::setrlimit(RLIMIT_NOFILE, &saved);
        throw;
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 140; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(server.Host(), static_cast<quint16>(server.PhotoPort()));
        if (s->waitForConnected(2000))
            held.push_back(std::move(s));
    }
    // The last photo connections found no descriptor left: they were hung up
    // at once rather than left waiting in the queue; so is an application client.
    ASSERT_FALSE(held.empty());
    EXPECT_TRUE(held.back()->state() == QAbstractSocket::UnconnectedState ||
                held.back()->waitForDisconnected(10000));
    kit::RawClient late(server.Port());
    EXPECT_TRUE(late.ClosedByPeer());
    // Hang up (half-close) and wait for the server's side of each to close:
    // its descriptors are free then.
    for (auto& s : held)
        ::shutdown(static_cast<int>(s->socketDescriptor()), SHUT_WR);
    for (auto& s : held) {
        if (s->state() != QAbstractSocket::UnconnectedState) {
            EXPECT_TRUE(s->waitForDisconnected(10000));
        }
    }
    held.clear();
    ExpectAnOperatorIsServed(server);
}

TEST_F(LoadTest, PhotoClientsThatNeverFinishOrNeverReadHoldUpNobody)
{
    server.SetExtraArguments({QStringLiteral("--photo-timeout-seconds"), QStringLiteral("1")});
    server.Start();
    QFile photo(server.PhotoDir() + QStringLiteral("/grande.jpg"));
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    photo.write(QByteArray("\xFF\xD8\xFF", 3) + QByteArray(8 << 20, 'p'));
    photo.close();
    // Requests whose answers are never read, and one that never ends its head.
    std::vector<std::unique_ptr<QTcpSocket>> stalled;
    for (int i = 0; i < 20; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->setReadBufferSize(1024);
        s->connectToHost(server.Host(), static_cast<quint16>(server.PhotoPort()));
        ASSERT_TRUE(s->waitForConnected(10000));
        s->write("GET /?foto=grande HTTP/1.1\r\nHost: x\r\n\r\n");
        s->waitForBytesWritten(10000);
        stalled.push_back(std::move(s));
    }
    QTcpSocket unfinished;
    unfinished.connectToHost(server.Host(), static_cast<quint16>(server.PhotoPort()));
    ASSERT_TRUE(unfinished.waitForConnected(10000));
    unfinished.write("GET /?foto=grande HTTP/1.1\r\n");
    unfinished.waitForBytesWritten(10000);

    const auto reply = kit::HttpRequest(server.PhotoPort(), "GET", "/?foto=grande");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), (8 << 20) + 3);
    // The head that never ends is hung up without an answer it could act on.
    EXPECT_TRUE(unfinished.waitForDisconnected(10000) ||
                unfinished.state() == QAbstractSocket::UnconnectedState);
    ExpectAnOperatorIsServed(server);
}

TEST_F(LoadTest, ASilentConnectionIsClosedAndItsClientResumesOnTheNextCall)
{
    server.SetExtraArguments({QStringLiteral("--idle-timeout-seconds"), QStringLiteral("1")});
    server.Start();
    auto c = kit::Connect(server);
    ASSERT_EQ(kit::Login(*c, server.User(0)), server.User(0).id);
    // A second connection on the same session, opened later, is closed later.
    kit::RawClient watcher(server.Port());
    watcher.SendFrame(R"({"jsonrpc":"2.0","id":1,"method":"rpc.resume","params":[")" +
                      c->SessionToken().toLatin1() + "\"]}");
    ASSERT_TRUE(watcher.Answer().contains(QStringLiteral("result")));
    EXPECT_TRUE(watcher.ClosedByPeer());
    EXPECT_EQ(kit::ErrorOf(*c, "RetornarProjetos", {}), std::nullopt);
}
