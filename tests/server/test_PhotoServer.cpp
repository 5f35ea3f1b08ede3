// The photo server over HTTP: what it hands out, how it closes, and how it
// keeps its connections for many clients when some are hostile.

#include "ServerTestKit.h"
#include "support/SharedServerTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

// A plain client: connects from `source`, sends all of `request` (as a
// simple client does before it reads), then reads until the end.
PlainReply SendThenRead(int port, const QByteArray& request, const char* source = "127.0.0.1")
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    timeval bound{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    PlainReply reply;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        qsizetype sent = 0;
        while (sent < request.size()) {
            const ssize_t n = ::send(fd, request.constData() + sent,
                                     static_cast<size_t>(request.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                reply.reset = n < 0;
                break;
            }
            reply.bytes.append(buf, n);
        }
    }
    ::close(fd);
    return reply;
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
    WriteFile(dir + QStringLiteral("/vesaro_0004.jpg"), "not a photo at all");
    WriteFile(dir + QStringLiteral("/notes.txt"), "the admin password is tulimo");
    ASSERT_TRUE(QFile::copy(server->DatabasePath(), dir + QStringLiteral("/copy.db")));
    struct Case
    {
        const char* target;
        int status;
        const char* type;
    };
    const Case cases[] = {
        {"/?foto=vesaro_0001", 200, "image/jpeg"},    {"/?foto=vesaro_0002", 200, "image/png"},
        {"/?foto=vesaro_0003.gif", 200, "image/gif"}, {"/?foto=vesaro_0004", 404, nullptr},
        {"/?foto=notes.txt", 404, nullptr},           {"/?foto=copy.db", 404, nullptr},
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

} // namespace
