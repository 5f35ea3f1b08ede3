// Attacks of 256 connections from 127.0.0.2 (or .3): heads that send a byte
// every 5 s, or readers that take the photo at 8 KiB/s; a cut connection is
// opened again a second later. Meanwhile three clients on 127.0.0.1 download
// the photo 14 times each; a download counts when it is whole within 10 s.

#include "PhotoSiege.h"

#include "support/Loopback.h"
#include "support/ServerProcess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kAttackers = 256;
constexpr int kClients = 3;
constexpr int kDownloadsPerClient = 14;
constexpr qsizetype kPhotoBytes = 4 << 20;
constexpr auto kDownloadBound = std::chrono::seconds(10);

// A non-blocking connection from `source`, or -1.
int Connect(const char* source, int port, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (!support::ConnectFromLoopback(fd, source, port) && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray Request()
{
    return "GET /?foto=siege_photo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The attacker: keeps up to kAttackers slow connections open on its own thread.
class SlowConnections
{
public:
    enum class Kind
    {
        Trickle,
        Reader
    };

    SlowConnections(Kind kind, const char* source, int port)
        : FThread([this, kind, source, port] { Run(kind, source, port); })
    {
    }
    ~SlowConnections()
    {
        FStop = true;
        FThread.join();
    }
    int Opened() const { return FOpened; }

private:
    struct Slot
    {
        int fd = -1;
        qsizetype sent = 0;
        Clock::time_point next; // the next byte to send, or the next try to connect
    };

    void Run(Kind kind, const char* source, int port)
    {
        std::vector<Slot> held(kAttackers);
        const QByteArray request = Request();
        constexpr auto tick = milliseconds(50);
        // 8 KiB/s
        constexpr qsizetype perTick = 8 * 1024 * 50 / 1000;
        char buf[8192];
        while (!FStop) {
            const auto now = Clock::now();
            for (Slot& s : held) {
                if (s.fd < 0) {
                    if (now < s.next)
                        continue;
                    s.fd = Connect(source, port, kind == Kind::Reader ? 8192 : 0);
                    s.sent = 0;
                    s.next = now;
                    if (s.fd < 0) {
                        s.next = now + std::chrono::seconds(1);
                        continue;
                    }
                    ++FOpened;
                }
                bool dead = false;
                if (kind == Kind::Trickle) {
                    if (now >= s.next) {
                        const char byte = request.at(s.sent % (request.size() - 4));
                        const ssize_t n = ::send(s.fd, &byte, 1, MSG_NOSIGNAL);
                        dead = n < 0 && errno != EAGAIN && errno != ENOTCONN;
                        if (n == 1)
                            ++s.sent;
                        s.next = now + std::chrono::seconds(5);
                    }
                    const ssize_t got = ::recv(s.fd, buf, sizeof buf, 0);
                    dead = dead || got == 0 || (got < 0 && errno != EAGAIN && errno != ENOTCONN);
                } else {
                    if (s.sent < request.size()) {
                        const ssize_t n = ::send(s.fd, request.constData() + s.sent,
                                                 size_t(request.size() - s.sent), MSG_NOSIGNAL);
                        if (n > 0)
                            s.sent += n;
                        dead = n < 0 && errno != EAGAIN && errno != ENOTCONN;
                    } else {
                        const ssize_t got = ::recv(s.fd, buf, size_t(perTick), 0);
                        dead = got == 0 || (got < 0 && errno != EAGAIN);
                    }
                }
                if (dead) {
                    ::close(s.fd);
                    s.fd = -1;
                    s.next = now + std::chrono::seconds(1);
                }
            }
            std::this_thread::sleep_for(tick);
        }
        for (Slot& s : held)
            if (s.fd >= 0)
                ::close(s.fd);
    }

    std::atomic<bool> FStop{false};
    std::atomic<int> FOpened{0};
    std::thread FThread;
};

// One download from 127.0.0.1: its time when the photo came whole in time.
std::optional<double> Download(int port)
{
    const auto t0 = Clock::now();
    const int fd = Connect("127.0.0.1", port);
    if (fd < 0)
        return std::nullopt;
    const QByteArray request = Request();
    qsizetype sent = 0;
    QByteArray reply;
    char buf[65536];
    bool ok = false;
    while (Clock::now() - t0 < kDownloadBound) {
        pollfd p{fd, short(sent < request.size() ? POLLOUT : POLLIN), 0};
        if (::poll(&p, 1, 100) < 0)
            break;
        if (sent < request.size()) {
            const ssize_t n =
                ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN)
                break;
            sent += std::max<ssize_t>(n, 0);
            continue;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN))
            break;
        if (n > 0)
            reply.append(buf, n);
        const qsizetype end = reply.indexOf("\r\n\r\n");
        if (end >= 0 && reply.size() - end - 4 == kPhotoBytes) {
            ok = reply.startsWith("HTTP/1.1 200 ");
            break;
        }
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Phase
{
    int succeeded = 0;
    int tried = 0;
    std::vector<double> ms;
};

// The clients' downloads, paced over about ten seconds.
Phase Downloads(int port)
{
    std::vector<Phase> parts(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&parts, c, port] {
            for (int i = 0; i < kDownloadsPerClient; ++i) {
                const auto start = Clock::now();
                ++parts[c].tried;
                if (const auto ms = Download(port)) {
                    ++parts[c].succeeded;
                    parts[c].ms.push_back(*ms);
                }
                std::this_thread::sleep_until(start + milliseconds(700));
            }
        });
    for (auto& t : clients)
        t.join();
    Phase all;
    for (const Phase& p : parts) {
        all.succeeded += p.succeeded;
        all.tried += p.tried;
        all.ms.insert(all.ms.end(), p.ms.begin(), p.ms.end());
    }
    std::sort(all.ms.begin(), all.ms.end());
    return all;
}

double Quantile(const std::vector<double>& sorted, double q)
{
    if (sorted.empty())
        return 0;
    return sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
}

void Print(const char* name, const Phase& p, const Phase* quiet)
{
    const double p50 = Quantile(p.ms, 0.5);
    const double p99 = Quantile(p.ms, 0.99);
    std::printf("  %-34s %2d/%2d (%5.1f %%), p50 %7.1f ms, p99 %7.1f ms", name, p.succeeded,
                p.tried, 100.0 * p.succeeded / std::max(1, p.tried), p50, p99);
    if (quiet && !quiet->ms.empty() && !p.ms.empty())
        std::printf(", p50 %.2fx quiet", p50 / Quantile(quiet->ms, 0.5));
    std::printf("\n");
}

} // namespace

soak::Row PhotoSiege(const support::ServerProcess& server)
{
    soak::Row row;
    row.targets = "during each attack >= 95 % of others' downloads whole within 10 s";
    QByteArray photo(kPhotoBytes, Qt::Uninitialized);
    QRandomGenerator(5).fillRange(reinterpret_cast<quint32*>(photo.data()), photo.size() / 4);
    photo.replace(0, 4, "\xFF\xD8\xFF\xE0");
    QFile f(QDir(server.PhotoDir()).filePath(QStringLiteral("siege_photo.jpg")));
    if (!f.open(QIODevice::WriteOnly) || f.write(photo) != photo.size()) {
        std::fprintf(stderr, "cannot write the photo\n");
        row.figures = "cannot write the photo";
        row.met = false;
        return row;
    }
    f.close();
    const int port = server.PhotoPort();
    std::printf("photo server: %d downloads of a %.0f MiB photo by %d clients on 127.0.0.1, "
                "each whole within 10 s (target during an attack: at least 95 %%):\n",
                kClients * kDownloadsPerClient, double(kPhotoBytes) / (1 << 20), kClients);
    const Phase quiet = Downloads(port);
    Print("quiet", quiet, nullptr);
    const struct
    {
        const char* name;
        SlowConnections::Kind kind;
        const char* source;
    } attacks[] = {
        {"256 heads, a byte every 5 s", SlowConnections::Kind::Trickle, "127.0.0.2"},
        {"256 readers at 8 KiB/s", SlowConnections::Kind::Reader, "127.0.0.3"},
    };
    for (const auto& a : attacks) {
        SlowConnections attack(a.kind, a.source, port);
        // Let the attack take what it can first.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const Phase during = Downloads(port);
        Print(a.name, during, &quiet);
        std::printf("  %-34s %d connections opened by the attacker\n", "", attack.Opened());
        const double share = 100.0 * during.succeeded / std::max(1, during.tried);
        char text[160];
        std::snprintf(text, sizeof text, "%s%s: %.1f %%", row.figures.empty() ? "" : "; ", a.name,
                      share);
        row.figures += text;
        row.met = row.met && share >= 95.0;
    }
    return row;
}

} // namespace bench

namespace {

soak::Row RunPhotoSiege(soak::Context&)
{
    const auto server = soak::StartServer();
    return bench::PhotoSiege(*server);
}

const bool registered = soak::Register("photo-slow-connections", &RunPhotoSiege);

} // namespace
