// The photo server over HTTP: what it hands out, how it closes, and how it
// keeps its connections for many clients when some are hostile.

#include "ServerTestKit.h"
#include "support/Loopback.h"
#include "support/SharedServerTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

struct PlainReply
{
    QByteArray bytes;   // what the server sent before it closed
    bool reset = false; // the connection ended with a reset, not an orderly close
};

// A socket connected from `source` (any 127.x address is this host) to the
// photo server, with bounded waits; -1 when the connection fails.
int ConnectFrom(const char* source, int port, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval bound{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (!support::ConnectFromLoopback(fd, source, port)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends all it can of `bytes`; the count sent.
qsizetype SendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent,
                                 static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    return sent;
}

// Reads until the end.
PlainReply ReadToEnd(int fd)
{
    PlainReply reply;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            reply.reset = n < 0;
            break;
        }
        reply.bytes.append(buf, n);
    }
    return reply;
}

// A plain client: sends all of `request` (as a simple client does before it
// reads), then reads until the end.
PlainReply SendThenRead(int port, const QByteArray& request, const char* source = "127.0.0.1")
{
    const int fd = ConnectFrom(source, port);
    if (fd < 0)
        return {};
    SendAll(fd, request);
    const PlainReply reply = ReadToEnd(fd);
    ::close(fd);
    return reply;
}

QByteArray Get(const char* frame)
{
    return QByteArray("GET /?foto=") + frame + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

class PhotoServerTest : public support::SharedServerTest
{
};

TEST_F(PhotoServerTest, OnlyImagesAreHandedOutWhateverTheFolderHolds)
{
    const QString dir = server->PhotoDir();
    WriteFile(dir + QStringLiteral("/vesaro_0001.jpg"), "\xFF\xD8\xFF\xE0 jpeg");
    WriteFile(dir + QStringLiteral("/vesaro_0002.png"), kit::Png());
    WriteFile(dir + QStringLiteral("/vesaro_0003.gif"), "GIF89a gif");
    WriteFile(dir + QStringLiteral("/vesaro_0004.jpg"), "named as a photo");
    WriteFile(dir + QStringLiteral("/vesaro_0005"), "\xFF\xD8\xFF\xE0 jpeg without a suffix");
    WriteFile(dir + QStringLiteral("/vesaro.log"), "login of tulimo");
    WriteFile(dir + QStringLiteral("/notes.txt"), "the admin password is tulimo");
    ASSERT_TRUE(QFile::copy(server->DatabasePath(), dir + QStringLiteral("/copy.db")));
    struct Case
    {
        const char* target;
        int status;
        const char* type;
    };
    const Case cases[] = {
        {"/?foto=vesaro_0001", 200, "image/jpeg"},
        {"/?foto=vesaro_0002", 200, "image/png"},
        {"/?foto=vesaro_0003.gif", 200, "image/gif"},
        // Named as an image: the client decides what the bytes are.
        {"/?foto=vesaro_0004", 200, "application/octet-stream"},
        {"/?foto=vesaro_0005", 200, "image/jpeg"},
        {"/?foto=vesaro.log", 404, nullptr},
        {"/?foto=notes.txt", 404, nullptr},
        {"/?foto=copy.db", 404, nullptr},
    };
    for (const Case& c : cases) {
        const auto reply = kit::HttpRequest(server->PhotoPort(), "GET", c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        if (c.type) {
            EXPECT_TRUE(reply.headers.contains(QByteArray("Content-Type: ") + c.type)) << c.target;
        } else {
            EXPECT_FALSE(reply.body.contains("tulimo")) << c.target;
            EXPECT_FALSE(reply.body.contains("SQLite")) << c.target;
        }
    }
}

TEST_F(PhotoServerTest, AnOverlongHeadGetsItsAnswerBeforeAnOrderlyClose)
{
    // Far more than the server reads of a head, sent whole before the client
    // reads. A reset instead of a close can destroy an answer the client has
    // not read yet.
    for (const qsizetype size : {qsizetype(20000), qsizetype(256 * 1024), qsizetype(900 * 1024)}) {
        const QByteArray head = "GET /?foto=x HTTP/1.1\r\nX-Filler: " + QByteArray(size, 'a');
        const PlainReply reply = SendThenRead(server->PhotoPort(), head);
        EXPECT_TRUE(reply.bytes.startsWith("HTTP/1.1 431 "))
            << size << ": " << reply.bytes.left(40).constData();
        EXPECT_FALSE(reply.reset) << size;
    }
}

// A server with short limits, and a photo too big for the sockets' buffers.
class HostilePhotoClients : public ::testing::Test
{
protected:
    static constexpr qsizetype kBigPhoto = 16 << 20;

    static void SetUpTestSuite()
    {
        support::EnsureCoreApplication();
        server = std::make_unique<support::ServerProcess>();
        server->SetExtraArguments({QStringLiteral("--photo-timeout-seconds"), QStringLiteral("2"),
                                   QStringLiteral("--photo-max-per-address"), QStringLiteral("3"),
                                   QStringLiteral("--photo-min-rate-kib"), QStringLiteral("512")});
        server->Start();
        QByteArray big(kBigPhoto, Qt::Uninitialized);
        QRandomGenerator(27).fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
        big.replace(0, 4, "\xFF\xD8\xFF\xE0");
        WriteFile(server->PhotoDir() + QStringLiteral("/lunaro_big.jpg"), big);
        WriteFile(server->PhotoDir() + QStringLiteral("/lunaro_small.jpg"), "\xFF\xD8\xFF small");
    }
    static void TearDownTestSuite() { server.reset(); }

    static inline std::unique_ptr<support::ServerProcess> server;
};

TEST_F(HostilePhotoClients, OneAddressCannotTakeTheWholeCap)
{
    std::vector<int> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(ConnectFrom("127.0.0.2", server->PhotoPort()));
    for (const int fd : held)
        ASSERT_GE(fd, 0);
    EXPECT_TRUE(
        SendThenRead(server->PhotoPort(), Get("lunaro_small"), "127.0.0.2").bytes.isEmpty());
    EXPECT_TRUE(SendThenRead(server->PhotoPort(), Get("lunaro_small"), "127.0.0.1")
                    .bytes.startsWith("HTTP/1.1 200 "));
    // A place given back is free for the same address again.
    ::close(held.back());
    held.pop_back();
    bool served = false;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        served = SendThenRead(server->PhotoPort(), Get("lunaro_small"), "127.0.0.2")
                     .bytes.startsWith("HTTP/1.1 200 ");
        if (!served)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(served);
    for (const int fd : held)
        ::close(fd);
}

TEST_F(HostilePhotoClients, AHeadThatTricklesInIsCutAtTheTimeOut)
{
    const int fd = ConnectFrom("127.0.0.3", server->PhotoPort());
    ASSERT_GE(fd, 0);
    // A byte every 100 ms: the whole head would take 6 s, three time-outs.
    const QByteArray head = Get("lunaro_small") + QByteArray(60 - Get("lunaro_small").size(), ' ');
    qsizetype sent = 0;
    while (sent < head.size() && ::send(fd, head.constData() + sent, 1, MSG_NOSIGNAL) == 1) {
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const PlainReply reply = ReadToEnd(fd);
    ::close(fd);
    EXPECT_LT(sent, head.size());
    EXPECT_FALSE(reply.bytes.contains("200 OK"));
}

TEST_F(HostilePhotoClients, AReaderBelowTheFloorIsDroppedAndAFastOneGetsAll)
{
    qsizetype slowGot = 0;
    bool slowCut = false;
    std::thread slow([&] {
        const int fd = ConnectFrom("127.0.0.4", server->PhotoPort(), 8192);
        if (fd < 0)
            return;
        SendAll(fd, Get("lunaro_big"));
        // 4 KiB every 50 ms: 80 KiB/s against a floor of 512; bounded at 30 s.
        char buf[4096];
        for (int step = 0; step < 600; ++step) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                slowCut = n == 0 || errno == ECONNRESET; // not the client's own time-out
                break;
            }
            slowGot += n;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::close(fd);
    });
    const PlainReply fast = SendThenRead(server->PhotoPort(), Get("lunaro_big"), "127.0.0.5");
    slow.join();
    EXPECT_TRUE(fast.bytes.startsWith("HTTP/1.1 200 "));
    EXPECT_EQ(fast.bytes.size() - fast.bytes.indexOf("\r\n\r\n") - 4, kBigPhoto);
    EXPECT_TRUE(slowCut);
    EXPECT_LT(slowGot, kBigPhoto);
}

} // namespace
