#pragma once

// What the server soaks share: a list of named scenarios that one run of
// bench_server_soak goes through (a scenario of another source file joins
// with one line, `static const bool registered = soak::Register("name", &Run);`),
// the operators' read load every scenario compares against the quiet one of
// the same run, the server's peak memory, and raw sockets from a loopback
// address of their own (127.0.0.2, ...), as an attacker would hold them.

#include "support/ServerProcess.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace soak {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d);
double Percentile(std::vector<double> v, double p);

// Read calls of logged-in operators, side by side.
struct Throughput
{
    double callsPerSecond = 0;
    double p50 = 0;
    double p99 = 0;
    int failures = 0;
};

// What a scenario reports: its figures and whether they meet its targets.
struct Row
{
    std::string figures;
    std::string targets;
    bool met = true;
};

struct Context
{
    // The operators' load on a quiet server, measured first in this run.
    Throughput quiet;
};

using Scenario = Row (*)(Context&);

// Adds a scenario to the run; the quiet one ("quiet") runs first, the others
// in the order they register.
bool Register(const char* name, Scenario run);
// Runs the scenarios (those named, or all), printing a row as each ends and
// all of them side by side at the end; the exit status of the program.
int RunAll(const std::vector<std::string>& only);

// Starts a server of its own (with extra options) for one scenario.
std::unique_ptr<support::ServerProcess> StartServer(const QStringList& arguments = {});

// Peak resident memory of a process while it lives, in MiB.
class MemoryWatch
{
public:
    explicit MemoryWatch(pid_t pid);
    ~MemoryWatch();
    MemoryWatch(const MemoryWatch&) = delete;
    MemoryWatch& operator=(const MemoryWatch&) = delete;
    double Peak() const { return FPeak.load(); }
    static double Rss(pid_t pid);

private:
    std::atomic<bool> FStop{false};
    std::atomic<double> FPeak{0};
    std::thread FThread;
};

// Work on threads of its own until it goes out of scope.
class Background
{
public:
    Background(int threads, std::function<void(int index, const std::atomic<bool>& stop)> work);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    void Stop();

private:
    std::atomic<bool> FStop{false};
    std::vector<std::thread> FThreads;
};

// `clients` operators log in and make read calls for `duration`; `during`
// runs once they are logged in, before the measured part (to start an attack).
Throughput ReadLoad(const support::ServerProcess& server, int clients,
                    std::chrono::milliseconds duration,
                    const std::function<void()>& during = nullptr);

// Raw sockets: a blocking connection from a loopback address, -1 on failure.
int ConnectFrom(const char* local, int port);
bool SendAll(int fd, const QByteArray& bytes);
// The next answer frame, or an empty object after timeoutMs or when closed.
QJsonObject ReadAnswer(int fd, int timeoutMs);
QByteArray Frame(int id, const QString& method, const QJsonArray& params);
QByteArray LoginFrame(int id, const QString& user, const QString& password);

// One login from `local`: its time in ms when it succeeds within timeoutMs, else -1.
// `connectMs`, when given, receives the time the connection took.
double LoginMs(const char* local, int port, const support::SeedUser& user, int timeoutMs,
               double* connectMs = nullptr);

} // namespace soak
