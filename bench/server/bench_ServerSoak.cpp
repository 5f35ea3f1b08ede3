// A bounded soak of the reference server on 127.0.0.1, under a hostile client:
// 50 operators log in at once and make 200 read calls each, while a stranger
// pipelines 100 Login frames and holds 500 idle connections. Then the upload
// of a 10 MB Base64 image, as the transport carries it (the text after the
// JSON part of the frame) side by side with the text escaped inside the JSON.
// Prints throughput, latency percentiles, the time of the parallel logins,
// the server's peak memory and the upload speeds.

#include "PhotoSiege.h"
#include "core/Base64.h"
#include "remote/Connection.h"
#include "remote/RemoteError.h"
#include "remote/ServerMethodCommand.h"
#include "remote/Wire.h"
#include "support/Images.h"
#include "support/ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QTcpSocket>
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 50;
constexpr int kCallsPerClient = 200;
constexpr int kFloodLogins = 100;
constexpr int kIdleConnections = 500;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The server's process id, found by the database path on its command line.
int ServerPid(const support::ServerProcess& server)
{
    const QByteArray db = server.DatabasePath().toLocal8Bit();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(db) &&
            cmdline.fileName() != QStringLiteral("/proc/self/cmdline") && pid != ::getpid())
            return pid;
    }
    return -1;
}

// Resident memory of a process in MiB, or -1.
double RssMiB(int pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

class MemoryWatch
{
public:
    explicit MemoryWatch(int pid)
        : FThread([this, pid] {
              while (!FStop) {
                  const double rss = RssMiB(pid);
                  double peak = FPeak.load();
                  while (rss > peak && !FPeak.compare_exchange_weak(peak, rss)) {
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {
    }
    ~MemoryWatch()
    {
        FStop = true;
        FThread.join();
    }
    double Peak() const { return FPeak.load(); }

private:
    std::atomic<bool> FStop{false};
    std::atomic<double> FPeak{0};
    std::thread FThread;
};

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size())))];
}

QByteArray NoisyPng(int targetBytes)
{
    const int side = static_cast<int>(std::sqrt(targetBytes / 3.0));
    QImage image(side, side, QImage::Format_RGB32);
    quint32 x = 2463534242u;
    for (int y = 0; y < side; ++y)
        for (int i = 0; i < side; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            image.setPixel(i, y, x | 0xFF000000u);
        }
    return support::PngOf(image);
}

void Soak(support::ServerProcess& server, int pid)
{
    MemoryWatch memory(pid);
    const double idleRss = RssMiB(pid);

    // The stranger: idle connections first, then a pipelined flood of logins.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < kIdleConnections; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(server.Host(), static_cast<quint16>(server.Port()));
        if (s->waitForConnected(2000))
            idle.push_back(std::move(s));
    }
    QTcpSocket flood;
    flood.connectToHost(server.Host(), static_cast<quint16>(server.Port()));
    flood.waitForConnected(2000);
    QByteArray frames;
    for (int i = 0; i < kFloodLogins; ++i)
        frames += remote::wire::EncodeFrame(
            remote::wire::Request(i + 1, QStringLiteral("TServerMethods2.Login"),
                                  {QStringLiteral("ninguem"), QStringLiteral("adivinha")}));
    flood.write(frames);
    flood.waitForBytesWritten(2000);

    std::vector<std::unique_ptr<remote::Connection>> connections;
    for (int i = 0; i < kClients; ++i) {
        auto c = std::make_unique<remote::Connection>();
        c->SetHostName(server.Host());
        c->SetPort(server.Port());
        c->SetTimeout(30000);
        connections.push_back(std::move(c));
    }
    std::vector<std::vector<double>> latencies(kClients);
    std::atomic<int> failures{0};
    std::atomic<int> loggedIn{0};
    Clock::time_point loginsDone;
    std::barrier loginBarrier(kClients, [&]() noexcept { loginsDone = Clock::now(); });
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t)
        threads.emplace_back([&, t] {
            remote::Connection& c = *connections[size_t(t)];
            const support::SeedUser& user = server.User(t % 2);
            try {
                c.Open();
                c.Call(QStringLiteral("TServerMethods2.Login"), {user.name, user.password});
                ++loggedIn;
            } catch (const std::exception&) {
                ++failures;
            }
            loginBarrier.arrive_and_wait();
            const char* methods[] = {"RetornarProjetos", "RetornaLotesNoGeom", "RetornaObsLotes",
                                     "RetornarListaImagensCortadas"};
            for (int i = 0; i < kCallsPerClient; ++i) {
                const char* m = methods[i % 4];
                QJsonArray params;
                if (i % 4 == 1 || i % 4 == 2)
                    params = {QStringLiteral("Quabeno")};
                else if (i % 4 == 3)
                    params = {QStringLiteral("Quabeno"), 101};
                const auto t0 = Clock::now();
                try {
                    c.Call(QStringLiteral("TServerMethods2.") + QLatin1String(m), params);
                } catch (const std::exception&) {
                    ++failures;
                }
                latencies[size_t(t)].push_back(Ms(Clock::now() - t0));
            }
        });
    for (auto& th : threads)
        th.join();
    const auto end = Clock::now();
    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    const double readSeconds = Ms(end - loginsDone) / 1000.0;
    qsizetype stillOpen = 0;
    for (const auto& s : idle) {
        s->waitForReadyRead(0);
        stillOpen += s->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    }
    std::printf("soak: %d clients x %d read calls, stranger: %d pipelined logins and %zu idle "
                "connections opened (%lld still open at the end: the server makes room at its "
                "cap)\n",
                kClients, kCallsPerClient, kFloodLogins, idle.size(),
                static_cast<long long>(stillOpen));
    std::printf("  parallel logins: %d of %d in %.0f ms (target: 3000 ms at most)\n",
                loggedIn.load(), kClients, Ms(loginsDone - start));
    std::printf("  read calls: %zu in %.2f s = %.0f calls/s (target: 8000 at least); latency p50 "
                "%.2f ms, p99 %.2f ms (target: 50 ms at most), max %.2f ms\n",
                all.size(), readSeconds, double(all.size()) / readSeconds, Percentile(all, 0.50),
                Percentile(all, 0.99), Percentile(all, 1.0));
    std::printf("  failed calls: %d\n", failures.load());
    std::printf("  server memory: %.0f MiB before, %.0f MiB at most (target: 300 MB at most)\n",
                idleRss, memory.Peak());
}

// One upload, from the client's call to the server's answer.
double AttachedUploadMs(remote::Connection& c, const QString& b64, int user)
{
    remote::ServerMethodCommand cmd(c);
    cmd.SetText(QStringLiteral("TServerMethods2.SubirImagemCortada3"));
    cmd.Prepare();
    cmd.Parameters(0).SetWideString(QStringLiteral("Quabeno"));
    cmd.Parameters(1).SetInt32(0);
    cmd.Parameters(2).SetInt32(101);
    cmd.Parameters(3).SetInt32(user);
    cmd.Parameters(4).SetInt32(1);
    cmd.Parameters(5).SetInt64(b64.size());
    cmd.Parameters(6).SetWideString(b64);
    const auto t0 = Clock::now();
    cmd.ExecuteUpdate();
    const double ms = Ms(Clock::now() - t0);
    if (!cmd.Parameters(7).GetWideString().contains(QStringLiteral("sucesso")))
        std::printf("  upload refused: %s\n", qPrintable(cmd.Parameters(7).GetWideString()));
    return ms;
}

// The same upload with the text escaped inside the JSON, on a socket of its own.
double InlineUploadMs(const support::ServerProcess& server, const QString& token,
                      const QString& b64, int user)
{
    QTcpSocket s;
    s.connectToHost(server.Host(), static_cast<quint16>(server.Port()));
    s.waitForConnected(5000);
    const auto exchange = [&](const QByteArray& frame) {
        s.write(frame);
        while (s.bytesToWrite() > 0 && s.waitForBytesWritten(30000)) {
        }
        QByteArray buffer, payload;
        while (remote::wire::TakeFrame(buffer, payload) != remote::wire::FrameStatus::Complete &&
               s.waitForReadyRead(30000))
            buffer += s.readAll();
    };
    exchange(
        remote::wire::EncodeFrame(remote::wire::Request(1, QStringLiteral("rpc.resume"), {token})));
    const auto t0 = Clock::now();
    exchange(remote::wire::EncodeFrame(remote::wire::Request(
        2, QStringLiteral("TServerMethods2.SubirImagemCortada3"),
        {QStringLiteral("Quabeno"), 0, 101, user, 1, qint64(b64.size()), b64})));
    return Ms(Clock::now() - t0);
}

void Uploads(const support::ServerProcess& server)
{
    const QByteArray png = NoisyPng(7'500'000);
    const QString b64 = core::EncodeBase64(png);
    remote::Connection c;
    c.SetHostName(server.Host());
    c.SetPort(server.Port());
    c.SetTimeout(120000);
    c.Open();
    const auto list = c.Call(QStringLiteral("TServerMethods2.Login"),
                             {server.User(0).name, server.User(0).password});
    const int user = server.User(0).id;
    (void)list;
    std::vector<double> attached, inlined;
    for (int i = 0; i < 7; ++i) {
        attached.push_back(AttachedUploadMs(c, b64, user));
        inlined.push_back(InlineUploadMs(server, c.SessionToken(), b64, user));
    }
    const double mb = double(b64.size()) / 1e6;
    const double a = Percentile(attached, 0.5), j = Percentile(inlined, 0.5);
    std::printf("upload of %.1f MB of Base64 text (%.1f MB PNG), median of 7, call to answer, "
                "fsync included:\n",
                mb, double(png.size()) / 1e6);
    std::printf("  after the JSON part: %.1f ms = %.0f MB/s (target: 150 MB/s at least)\n", a,
                mb / a * 1000.0);
    std::printf("  inside the JSON:     %.1f ms = %.0f MB/s\n", j, mb / j * 1000.0);
    std::printf("  ratio (inside / after): %.2f\n", j / a);
}

} // namespace

int main()
{
    support::EnsureCoreApplication();
    support::ServerProcess server;
    server.Start();
    const int pid = ServerPid(server);
    if (pid < 0) {
        std::fprintf(stderr, "cannot find the server's process\n");
        return 1;
    }
    Soak(server, pid);
    Uploads(server);
    bench::PhotoSiege(server);
    return 0;
}
