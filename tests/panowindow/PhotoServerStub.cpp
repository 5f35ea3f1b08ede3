#include "PhotoServerStub.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace fototest {

namespace {

// Only a failing test ever reaches it: a held body then ends instead of
// blocking the whole run.
constexpr auto kHoldLimit = std::chrono::seconds(20);

// Loops because send may write fewer bytes than asked. MSG_NOSIGNAL makes a peer that has gone
// return an error instead of raising SIGPIPE in the test process. It returns false on an error or
// a zero-byte send.
bool SendAll(int socket, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::send(socket, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Reason phrase for the status line; any other code gets the fixed word "Status".
QByteArray ReasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

// Port 0 lets the system choose a free port, and getsockname reads back the one assigned. The
// socket is closed before each throw because a constructor that throws runs no destructor. The
// backlog is 16.
PhotoServerStub::PhotoServerStub()
{
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    if (FListen < 0)
        throw std::runtime_error("cannot create the stub's socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(FListen, 16) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(FListen);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    FPort = ntohs(address.sin_port);
    // The thread starts last, so the socket is already listening and FPort is set when accepts
    // begin.
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

// The stop flag is set under the lock before notifying, so a paused body sees it and sends its
// remainder.
PhotoServerStub::~PhotoServerStub()
{
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
    }
    FReleased.notify_all();
    // Wakes the blocked accept.
    ::shutdown(FListen, SHUT_RDWR);
    // The accept thread is joined first, so FConnections stops growing and can then be walked
    // without the lock.
    FAcceptThread.join();
    ::close(FListen);
    // Each join waits until that connection's thread returns, which happens only once its recv
    // loop sees the client close or fail.
    for (std::thread& t : FConnections)
        t.join();
}

void PhotoServerStub::SetDefaultReply(const Reply& reply)
{
    std::lock_guard lock(FMutex);
    FDefault = reply;
}

// This replaces any earlier reply for the same target. Targets are matched byte for byte, query
// included.
void PhotoServerStub::SetReply(const QByteArray& target, const Reply& reply)
{
    std::lock_guard lock(FMutex);
    FReplies[target] = reply;
}

// FRelease is never reset, so any body held after this call passes straight on.
void PhotoServerStub::Release()
{
    {
        std::lock_guard lock(FMutex);
        FRelease = true;
    }
    FReleased.notify_all();
}

// Returns a copy taken under the lock, so tests can read while connection threads append.
QList<QByteArray> PhotoServerStub::Targets() const
{
    std::lock_guard lock(FMutex);
    return FTargets;
}

QList<QByteArray> PhotoServerStub::Heads() const
{
    std::lock_guard lock(FMutex);
    return FHeads;
}

// The reply is copied under the lock, so a later SetReply does not change a reply already being
// sent.
PhotoServerStub::Reply PhotoServerStub::ReplyFor(const QByteArray& target) const
{
    std::lock_guard lock(FMutex);
    const auto it = FReplies.find(target);
    return it == FReplies.end() ? FDefault : it->second;
}

// Returns false when kHoldLimit passes with neither release nor stop.
bool PhotoServerStub::WaitForRelease()
{
    std::unique_lock lock(FMutex);
    return FReleased.wait_for(lock, kHoldLimit, [this] { return FRelease || FStopping; });
}

// accept fails and the loop ends once the destructor shuts the listening socket down. A connection
// accepted after the stop flag is set is closed unserved.
void PhotoServerStub::AcceptLoop()
{
    while (true) {
        const int socket = ::accept(FListen, nullptr, nullptr);
        if (socket < 0)
            return;
        // The same lock guards FConnections and FStopping against the destructor.
        std::lock_guard lock(FMutex);
        if (FStopping) {
            ::close(socket);
            return;
        }
        FConnections.emplace_back([this, socket] { Serve(socket); });
    }
}

// Reads until the blank line that ends the head or until 64 KiB. A head without that terminator is
// dropped unrecorded and unanswered. Any request body is not read.
void PhotoServerStub::Serve(int socket)
{
    QByteArray head;
    char buffer[4096];
    while (!head.contains("\r\n\r\n") && head.size() < 64 * 1024) {
        const ssize_t n = ::recv(socket, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        head.append(buffer, n);
    }
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        ::close(socket);
        return;
    }
    head.truncate(end);
    // For "GET /?foto=a HTTP/1.1" the target is "/?foto=a". A request line without a space yields
    // an empty target, which is looked up like any other.
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray target = requestLine.size() > 1 ? requestLine[1] : QByteArray();
    {
        std::lock_guard lock(FMutex);
        FTargets.append(target);
        FHeads.append(head);
    }
    const Reply reply = ReplyFor(target);
    // Content-Length is always the full body size, even when the body is held, so the client sees
    // a transfer in progress until the rest arrives.
    const QByteArray answer = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                              ReasonOf(reply.status) + "\r\nContent-Type: image/png" +
                              "\r\nContent-Length: " + QByteArray::number(reply.body.size()) +
                              "\r\nConnection: close\r\n\r\n";
    bool ok = SendAll(socket, answer.constData(), answer.size());
    // A holdAfter of -1 sends the whole body; otherwise it is clamped to the body size. For a
    // 1000-byte body with holdAfter 300, 300 bytes go, the thread waits, then 700 follow. A
    // holdAfter of 1000 or more never pauses.
    const qint64 first =
        reply.holdAfter < 0 ? reply.body.size() : qMin<qint64>(reply.holdAfter, reply.body.size());
    ok = ok && SendAll(socket, reply.body.constData(), first);
    if (ok && first < reply.body.size()) {
        // The result is ignored: after a timeout the remainder is still sent.
        WaitForRelease();
        SendAll(socket, reply.body.constData() + first, reply.body.size() - first);
    }
    ::shutdown(socket, SHUT_WR);
    // Let the client read to the end before the socket goes.
    while (::recv(socket, buffer, sizeof(buffer), 0) > 0) {
    }
    ::close(socket);
}

} // namespace fototest
