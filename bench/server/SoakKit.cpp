#include "SoakKit.h"

#include "remote/Connection.h"
#include "remote/Wire.h"
#include "support/Loopback.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>
#include <algorithm>
#include <arpa/inet.h>
#include <barrier>
#include <cstdio>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <semaphore>
#include <sys/socket.h>
#include <unistd.h>

namespace soak {

namespace {

struct Entry
{
    std::string name;
    Scenario run;
};

std::vector<Entry>& Scenarios()
{
    static std::vector<Entry> list;
    return list;
}

} // namespace

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size())))];
}

bool Register(const char* name, Scenario run)
{
    Scenarios().push_back(Entry{name, run});
    return true;
}

int RunAll(const std::vector<std::string>& only)
{
    std::vector<Entry> order = Scenarios();
    std::stable_partition(order.begin(), order.end(),
                          [](const Entry& e) { return e.name == "quiet"; });
    const auto wanted = [&](const Entry& e) {
        return e.name == "quiet" || only.empty() ||
               std::find(only.begin(), only.end(), e.name) != only.end();
    };
    Context context;
    std::vector<std::pair<std::string, Row>> rows;
    for (const Entry& e : order) {
        if (!wanted(e))
            continue;
        std::printf("== %s\n", e.name.c_str());
        std::fflush(stdout);
        Row row;
        try {
            row = e.run(context);
        } catch (const std::exception& ex) {
            row = Row{std::string("failed: ") + ex.what(), "", false};
        }
        std::printf("  %s\n  targets: %s: %s\n", row.figures.c_str(), row.targets.c_str(),
                    row.met ? "met" : "NOT MET");
        std::fflush(stdout);
        rows.emplace_back(e.name, row);
    }
    double load[3] = {0, 0, 0};
    if (QFile f(QStringLiteral("/proc/loadavg")); f.open(QIODevice::ReadOnly))
        std::sscanf(f.readAll().constData(), "%lf %lf %lf", &load[0], &load[1], &load[2]);
    std::printf("\nside by side (load average at the end %.2f %.2f %.2f):\n", load[0], load[1],
                load[2]);
    bool all = true;
    for (const auto& [name, row] : rows) {
        std::printf("  %-22s %-8s %s\n", name.c_str(), row.met ? "met" : "NOT MET",
                    row.figures.c_str());
        all = all && row.met;
    }
    return all ? 0 : 1;
}

std::unique_ptr<support::ServerProcess> StartServer(const QStringList& arguments)
{
    auto server = std::make_unique<support::ServerProcess>();
    server->SetExtraArguments(arguments);
    server->Start();
    return server;
}

MemoryWatch::MemoryWatch(pid_t pid)
    : FThread([this, pid] {
          while (!FStop) {
              const double rss = Rss(pid);
              double peak = FPeak.load();
              while (rss > peak && !FPeak.compare_exchange_weak(peak, rss)) {
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
      })
{
}

MemoryWatch::~MemoryWatch()
{
    FStop = true;
    FThread.join();
}

double MemoryWatch::Rss(pid_t pid)
{
    return support::ResidentMiB(pid);
}

Background::Background(int threads,
                       std::function<void(int index, const std::atomic<bool>& stop)> work)
{
    for (int i = 0; i < threads; ++i)
        FThreads.emplace_back([this, i, work] { work(i, FStop); });
}

Background::~Background()
{
    Stop();
}

void Background::Stop()
{
    FStop = true;
    for (auto& t : FThreads)
        if (t.joinable())
            t.join();
}

Throughput ReadLoad(const support::ServerProcess& server, int clients,
                    std::chrono::milliseconds duration, const std::function<void()>& during)
{
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    std::atomic<int> failures{0};
    Clock::time_point start;
    Clock::time_point end;
    // Each client opens and logs in on its own thread (a connection stays on its thread).
    std::barrier loggedIn(clients + 1);
    std::barrier go(clients + 1);
    // Operators behind one address press enter a few at a time, not all in one instant.
    std::counting_semaphore<> logins(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t)
        threads.emplace_back([&, t] {
            remote::Connection c;
            c.SetHostName(server.Host());
            c.SetPort(server.Port());
            c.SetTimeout(30000);
            logins.acquire();
            try {
                c.Open();
                const support::SeedUser& user = server.User(t % 2);
                c.Call(QStringLiteral("TServerMethods2.Login"), {user.name, user.password});
            } catch (const std::exception&) {
                ++failures;
            }
            logins.release();
            loggedIn.arrive_and_wait();
            go.arrive_and_wait();
            const char* methods[] = {"RetornarProjetos", "RetornaLotesNoGeom", "RetornaObsLotes",
                                     "RetornarListaImagensCortadas"};
            for (int i = 0; Clock::now() < end; ++i) {
                QJsonArray params;
                if (i % 4 == 1 || i % 4 == 2)
                    params = {QStringLiteral("Quabeno")};
                else if (i % 4 == 3)
                    params = {QStringLiteral("Quabeno"), 101};
                const auto t0 = Clock::now();
                try {
                    c.Call(QStringLiteral("TServerMethods2.") + QLatin1String(methods[i % 4]),
                           params);
                } catch (const std::exception&) {
                    ++failures;
                }
                latencies[size_t(t)].push_back(Ms(Clock::now() - t0));
            }
        });
    loggedIn.arrive_and_wait();
    if (during)
        during();
    start = Clock::now();
    end = start + duration;
    go.arrive_and_wait();
    for (auto& th : threads)
        th.join();
    const double seconds = Ms(Clock::now() - start) / 1000.0;
    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    return Throughput{double(all.size()) / seconds, Percentile(all, 0.5), Percentile(all, 0.99),
                      failures.load()};
}

int ConnectFrom(const char* local, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Bounds the connect (and each send) when the server's queue is full.
    const timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
#ifdef IP_BIND_ADDRESS_NO_PORT
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
#endif
    if (!support::ConnectFromLoopback(fd, local, port)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const QByteArray& bytes)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

QJsonObject ReadAnswer(int fd, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    QByteArray buffer;
    QByteArray payload;
    char chunk[65536];
    for (;;) {
        if (remote::wire::TakeFrame(buffer, payload) == remote::wire::FrameStatus::Complete)
            return QJsonDocument::fromJson(payload).object();
        const int left = int(Ms(end - Clock::now()));
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            return {};
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return {};
        buffer.append(chunk, n);
    }
}

QByteArray Frame(int id, const QString& method, const QJsonArray& params)
{
    return remote::wire::EncodeFrame(remote::wire::Request(id, method, params));
}

QByteArray LoginFrame(int id, const QString& user, const QString& password)
{
    return Frame(id, QStringLiteral("TServerMethods2.Login"), {user, password});
}

double LoginMs(const char* local, int port, const support::SeedUser& user, int timeoutMs,
               double* connectMs)
{
    const auto t0 = Clock::now();
    const int fd = ConnectFrom(local, port);
    if (connectMs)
        *connectMs = Ms(Clock::now() - t0);
    if (fd < 0)
        return -1;
    double ms = -1;
    if (SendAll(fd, LoginFrame(1, user.name, user.password))) {
        const QJsonObject answer = ReadAnswer(fd, timeoutMs);
        if (answer.value(QStringLiteral("session")).isString())
            ms = Ms(Clock::now() - t0);
    }
    ::close(fd);
    return ms;
}

} // namespace soak
