// Bounded soaks of the reference server on 127.0.0.1, one server each, side
// by side in one run: the operators' read load on a quiet server first, then
// attacks by strangers (a connection storm, held failed-login delays,
// connect-login-close from four processes, connections typing an operator's
// own name with wrong passwords) while an operator logs in from another
// address, and clients whose backlog could cost the others (60 MiB frames,
// inline or attached, readers of a 29 MiB image that read nothing, frames
// listing 1.5 million attachments) while operators read. Also the earlier
// soak (a pipelined login flood and idle connections beside 50 operators) and
// the upload speeds.
//   bench_server_soak [scenario ...]   (default: all)

#include "SoakKit.h"
#include "core/Base64.h"
#include "remote/Connection.h"
#include "remote/ServerMethodCommand.h"
#include "remote/Wire.h"
#include "support/Images.h"

#include <QImage>
#include <QJsonArray>
#include <QTcpSocket>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using soak::Clock;
using soak::Ms;
using namespace std::chrono_literals;

// How long LoginSiege keeps the strangers' load on while the operator logs in again and again; the
// recovery wait after it is counted separately.
constexpr auto kAttack = 10s;
// The quiet baseline and every backlog scenario use the same number of operators, so their
// throughputs compare like with like; Flood uses 50 of its own.
constexpr int kOperators = 16;
const char* const kOperatorAddress = "127.0.0.9";

// printf-style text through a 1024-byte buffer; longer output is cut at 1023 characters, because
// snprintf always terminates what it writes.
std::string Format(const char* format, auto... args)
{
    char text[1024];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// Passes on the integer square root of a third of targetBytes: 7,500,000 gives 1581, and 29 MiB
// (30,408,704) gives 3183.
QByteArray NoisyPng(int targetBytes)
{
    return support::NoisyPng(static_cast<int>(std::sqrt(targetBytes / 3.0)));
}

// Opens a connection through the client library and logs in as seeded user `user`; its
// SessionToken lets raw sockets join that same session through Resumed.
std::unique_ptr<remote::Connection> LoggedIn(const support::ServerProcess& server, int user = 0)
{
    auto c = std::make_unique<remote::Connection>();
    c->SetHostName(server.Host());
    c->SetPort(server.Port());
    c->SetTimeout(120000);
    c->Open();
    c->Call(QStringLiteral("TServerMethods2.Login"),
            {server.User(user).name, server.User(user).password});
    return c;
}

// A raw connection from `local` bound to a logged-in session; -1 on failure.
int Resumed(const char* local, int port, const QString& token)
{
    const int fd = soak::ConnectFrom(local, port);
    if (fd < 0)
        return -1;
    // The resume answer must carry a "result" member. An error answer, a close, or no answer
    // within 10 s closes the socket and gives -1.
    if (!soak::SendAll(fd, soak::Frame(1, QStringLiteral("rpc.resume"), {token})) ||
        !soak::ReadAnswer(fd, 10000).contains(QStringLiteral("result"))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// ---- The operators' load on a quiet server

soak::Row Quiet(soak::Context& context)
{
    auto server = soak::StartServer();
    soak::MemoryWatch memory(server->Pid());
    const soak::Throughput t = soak::ReadLoad(*server, kOperators, 8s);
    // Kept for BacklogSiege, which also reports each backlog scenario's throughput as a share of
    // this one.
    context.quiet = t;
    std::vector<double> logins;
    // Ten logins from the operator address after the read load has ended; their median goes into
    // the row but not into the target.
    for (int i = 0; i < 10; ++i)
        logins.push_back(soak::LoginMs(kOperatorAddress, server->Port(), server->User(0), 3000));
    return {Format("%d operators: %.0f calls/s, p50 %.2f ms, p99 %.2f ms, %d failed; a login "
                   "takes %.0f ms (median of 10); memory %.0f MiB at most",
                   kOperators, t.callsPerSecond, t.p50, t.p99, t.failures,
                   soak::Percentile(logins, 0.5), memory.Peak()),
            "p99 <= 50 ms, no failure", t.p99 <= 50 && t.failures == 0};
}

// ---- Strangers against an operator's logins

// Holds `count` connections from `local`: each sends the frame `next` gives it
// whenever it has none in flight (none when `next` is empty), and is opened
// again when the server closes it. Counts the connections made.
void HoldConnections(const char* local, int port, int count,
                     const std::function<QByteArray(int)>& next, std::atomic<long>& made,
                     const std::atomic<bool>& stop)
{
    // One slot per connection. fds[i] is -1 while slot i has no open socket, and pending[i]
    // collects its answer bytes until a whole frame has arrived.
    std::vector<int> fds(static_cast<size_t>(count), -1);
    std::vector<QByteArray> pending(static_cast<size_t>(count));
    // Numbers the requests across all slots, and `next` receives that number. Ids, and anything
    // built from them such as HeldDelays' passwords, therefore never repeat within a call.
    int sent = 0;
    while (!stop) {
        // Each pass reopens the slots the server closed, so `count` connections stay held as long
        // as connects succeed; a failed connect leaves the slot for the next pass.
        for (int i = 0; i < count && !stop; ++i) {
            if (fds[size_t(i)] >= 0)
                continue;
            fds[size_t(i)] = soak::ConnectFrom(local, port);
            if (fds[size_t(i)] < 0)
                continue;
            ++made;
            // A reopened slot starts with an empty buffer, so a partial frame left over from the
            // closed socket is never joined to the new socket's answers.
            pending[size_t(i)].clear();
            if (next)
                soak::SendAll(fds[size_t(i)], next(++sent));
        }
        std::vector<pollfd> polls;
        for (int fd : fds)
            polls.push_back(pollfd{fd, POLLIN, 0});
        // poll ignores entries whose fd is negative, so empty slots pass as -1. The 20 ms timeout
        // bounds each wait before stop is checked and slots reopen, and an error return simply
        // starts the next pass.
        if (::poll(polls.data(), polls.size(), 20) <= 0)
            continue;
        for (size_t i = 0; i < polls.size(); ++i) {
            if (polls[i].fd < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char chunk[65536];
            // The read does not block even if the readiness was spurious. A return of 0 (closed by
            // the server) or an error empties the slot, and the next pass reopens it.
            const ssize_t n = ::recv(polls[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) {
                ::close(polls[i].fd);
                fds[i] = -1;
                continue;
            }
            // An answer came: ask again.
            pending[i].append(chunk, n);
            QByteArray payload;
            // Each complete answer frame triggers exactly one new request, so with `next` a
            // connection always has one request in flight. Without `next`, answers are taken apart
            // and dropped.
            while (remote::wire::TakeFrame(pending[i], payload) ==
                   remote::wire::FrameStatus::Complete)
                if (next)
                    soak::SendAll(polls[i].fd, next(++sent));
        }
    }
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
}

// Connect, send a login, close, as fast as `processes` processes go.
class ForkedLoginStorm
{
public:
    // Each child p counts in its own slot of FCounts. The frame is built before the forks, so
    // every child sends the same bytes. Children never leave their loop; only Stop's SIGKILL ends
    // them.
    ForkedLoginStorm(const char* local, int port, int processes)
    {
        // After fork, other memory is copied per process, so the counts live in a shared anonymous
        // mapping that both sides see. The mapping starts zero-filled, so slots that no child uses
        // add nothing in Made.
        FCounts = static_cast<std::atomic<long>*>(::mmap(
            nullptr, sizeof(long) * 64, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        const QByteArray frame =
            soak::LoginFrame(1, QStringLiteral("ninguem"), QStringLiteral("adivinha"));
        for (int p = 0; p < processes; ++p) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                for (;;) {
                    const int fd = soak::ConnectFrom(local, port);
                    if (fd < 0)
                        continue;
                    ::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
                    ::close(fd);
                    // Counted after the close, whether or not the server read the login; relaxed
                    // order is enough because only the totals are read.
                    FCounts[p].fetch_add(1, std::memory_order_relaxed);
                }
            }
            FChildren.push_back(pid);
        }
    }
    ~ForkedLoginStorm()
    {
        Stop();
        ::munmap(FCounts, sizeof(long) * 64);
    }
    void Stop()
    {
        // waitpid reaps each killed child. Clearing the list makes the destructor's later Stop do
        // nothing when LoginSiege has already stopped the processes.
        for (pid_t pid : FChildren) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        FChildren.clear();
    }
    long Made() const
    {
        long n = 0;
        // Sums all 64 slots; before Stop the children are still counting, so the total is a
        // snapshot.
        for (int p = 0; p < 64; ++p)
            n += FCounts[p].load();
        return n;
    }

private:
    std::atomic<long>* FCounts = nullptr;
    std::vector<pid_t> FChildren;
};

// During the attack an operator logs in from another address again and
// again; then how soon logins work once it stops.
soak::Row LoginSiege(const support::ServerProcess& server, const std::function<void()>& stop,
                     const std::function<std::string()>& attacker)
{
    // Watches memory from here to the return, so the peak covers both the siege and the recovery
    // wait.
    soak::MemoryWatch memory(server.Pid());
    // Lets the strangers' load build up for a second before the first measured login.
    std::this_thread::sleep_for(1s);
    int tried = 0;
    int ok = 0;
    std::vector<double> times;
    double slowestConnect = 0;
    // Each try takes its login time (up to about 3 s) plus a 200 ms pause, so the 10 s window
    // holds at most about 50 tries.
    for (const auto end = Clock::now() + kAttack; Clock::now() < end;) {
        ++tried;
        double connectMs = 0;
        const double ms =
            soak::LoginMs(kOperatorAddress, server.Port(), server.User(0), 3000, &connectMs);
        if (ms >= 0 && ms <= 3000)
            ++ok;
        slowestConnect = std::max(slowestConnect, connectMs);
        // A failed login counts as the full 3000 ms instead of being left out, so failures raise
        // both the median and the slowest: {120, -1, 90} becomes {120, 3000, 90}, with median 120
        // and slowest 3000.
        times.push_back(ms < 0 ? 3000.0 : ms);
        std::this_thread::sleep_for(200ms);
    }
    const double slowest = soak::Percentile(times, 1.0);
    const double median = soak::Percentile(times, 0.5);
    // Read before stop(), so the strangers' counts cover the load while it was running.
    const std::string strength = attacker();
    stop();
    const auto stopped = Clock::now();
    // Stays -1 if no login succeeds within about 120 s; each try can take up to 3 s, so the last
    // one may end a little after that.
    double recovery = -1;
    while (Clock::now() - stopped < 120s)
        if (soak::LoginMs(kOperatorAddress, server.Port(), server.User(0), 3000) >= 0) {
            recovery = Ms(Clock::now() - stopped) / 1000.0;
            break;
        }
    // Example: 37 of 40 tries gives 92.5 %, which passes with a recovery of 0.4 s; a recovery of
    // -1 fails whatever the share is.
    const double share = tried ? 100.0 * ok / tried : 0;
    return {
        Format("operator's logins from another address: %d of %d within 3 s (%.0f %%), "
               "median %.0f ms, slowest %.0f ms (connecting %.0f ms at most); logins work %.1f s "
               "after the attack; attacker: %s; memory %.0f MiB at most",
               ok, tried, share, median, slowest, slowestConnect, recovery, strength.c_str(),
               memory.Peak()),
        ">= 90 % within 3 s, logins work within 5 s after",
        share >= 90 && recovery >= 0 && recovery <= 5};
}

soak::Row Storm(soak::Context&)
{
    auto server = soak::StartServer();
    std::atomic<long> made{0};
    // `attack` is declared after the server, so it is destroyed first, and its threads stop before
    // the server does. The lambdas passed to LoginSiege reach both by reference while they still
    // exist.
    soak::Background attack(1, [&](int, const std::atomic<bool>& stop) {
        // Without `next`, 200 connections send nothing and are reopened whenever the server closes
        // them.
        HoldConnections("127.0.0.2", server->Port(), 200, nullptr, made, stop);
    });
    return LoginSiege(
        *server, [&] { attack.Stop(); },
        [&] { return Format("200 idle connections held, %ld made", made.load()); });
}

soak::Row HeldDelays(soak::Context&)
{
    auto server = soak::StartServer();
    std::atomic<long> made{0};
    soak::Background attack(1, [&](int, const std::atomic<bool>& stop) {
        HoldConnections(
            "127.0.0.3", server->Port(), 64,
            [](int n) {
                // Every held connection keeps one login with this fixed name in flight, with the
                // password numbered by n so it never repeats; the next one goes out as soon as an
                // answer arrives.
                return soak::LoginFrame(n, QStringLiteral("ninguem"),
                                        QStringLiteral("adivinha%1").arg(n));
            },
            made, stop);
    });
    return LoginSiege(
        *server, [&] { attack.Stop(); },
        [&] { return Format("64 connections with refused logins, %ld made", made.load()); });
}

soak::Row ConnectLoginClose(soak::Context&)
{
    auto server = soak::StartServer();
    ForkedLoginStorm storm("127.0.0.4", server->Port(), 4);
    return LoginSiege(
        *server, [&] { storm.Stop(); },
        [&] { return Format("%ld connect-login-close by 4 processes", storm.Made()); });
}

soak::Row OwnName(soak::Context&)
{
    auto server = soak::StartServer();
    const QString name = server->User(0).name;
    std::atomic<long> made{0};
    soak::Background attack(1, [&](int, const std::atomic<bool>& stop) {
        HoldConnections(
            "127.0.0.5", server->Port(), 64,
            [name](int n) { return soak::LoginFrame(n, name, QStringLiteral("errada%1").arg(n)); },
            made, stop);
    });
    return LoginSiege(
        *server, [&] { attack.Stop(); },
        [&] {
            return Format("64 connections typing the operator's name wrong, %ld made", made.load());
        });
}

// ---- One client's backlog against the others' reads

soak::Row BacklogSiege(soak::Context& context, const support::ServerProcess& server,
                       const std::function<void()>& start, const std::function<void()>& stop,
                       const std::function<std::string()>& attacker, double largestMiB)
{
    // The same operators on this server just before the attack: the machine's
    // load drifts over a run, so the target is judged against this one.
    const soak::Throughput before = soak::ReadLoad(server, kOperators, 5s);
    // Starts after the baseline, so the peak covers only the backlog phase.
    soak::MemoryWatch memory(server.Pid());
    // Runs once the operators are logged in. It starts the backlog and waits a second so that the
    // backlog is already building when the measured reads begin.
    const soak::Throughput t = soak::ReadLoad(server, kOperators, 8s, [&] {
        start();
        std::this_thread::sleep_for(1s);
    });
    const std::string strength = attacker();
    stop();
    const auto share = [&](const soak::Throughput& quiet) {
        // Gives 0 when the reference throughput is 0, which fails the 0.8 target instead of
        // dividing by zero. Only the ratio to `before` is judged; the quiet-run ratio is just
        // reported.
        return quiet.callsPerSecond > 0 ? t.callsPerSecond / quiet.callsPerSecond : 0;
    };
    const double ratio = share(before);
    // Example: BigFrames passes a little over 60 MiB, so its memory target is a little over 360
    // MiB.
    const double memoryTarget = 300 + largestMiB;
    return {Format("operators: %.0f calls/s = %.2fx just before (%.0f calls/s), %.2fx the quiet "
                   "run's; p50 %.2f ms, p99 %.2f ms, %d failed; attacker: %s; server memory %.0f "
                   "MiB at most (target %.0f MiB)",
                   t.callsPerSecond, ratio, before.callsPerSecond, share(context.quiet), t.p50,
                   t.p99, t.failures, strength.c_str(), memory.Peak(), memoryTarget),
            ">= 0.8x the throughput just before, p99 <= 50 ms, memory <= 300 MiB + largest "
            "frame per connection",
            ratio >= 0.8 && t.p99 <= 50 && t.failures == 0 && memory.Peak() <= memoryTarget};
}

// A logged-in client sends 60 MiB frames back to back: its text inline in
// the JSON part, as any client may send it, or after it, as the client does.
soak::Row BigFrames(soak::Context& context, bool attached)
{
    auto server = soak::StartServer();
    auto owner = LoggedIn(*server);
    const QString method = QStringLiteral("TServerMethods2.SubirImagemCortada3");
    // The text is 62,914,560 'A' characters, and the parameter before it gives that same count.
    const QJsonArray params{
        QStringLiteral("Quabeno"),          0, 101, server->User(0).id, 1, qint64(60 << 20),
        QString(60 << 20, QLatin1Char('A'))};
    // Same parameters both ways; only the frame encoding differs.
    const QByteArray frame = attached ? remote::wire::EncodeRequestFrame(2, method, params)
                                      : soak::Frame(2, method, params);
    std::atomic<long> sent{0};
    // fd and attack live here, and the start and stop lambdas reach them by reference;
    // BacklogSiege calls both before it returns.
    int fd = -1;
    std::unique_ptr<soak::Background> attack;
    return BacklogSiege(
        context, *server,
        [&] {
            // Joins the owner's logged-in session, so the server handles these frames as a
            // logged-in client's.
            fd = Resumed("127.0.0.6", server->Port(), owner->SessionToken());
            // Frames back to back, as fast as the server takes them; the answers
            // are read (and dropped) beside.
            attack =
                std::make_unique<soak::Background>(2, [&](int role, const std::atomic<bool>& stop) {
                    // If the resume failed, fd stays -1 and both threads return at once, leaving
                    // no backlog; the row still counts 0 frames.
                    if (fd < 0)
                        return;
                    // Thread 1 only drains and drops answers, so replies do not pile up on this
                    // socket; thread 0 only writes.
                    if (role == 1) {
                        while (!stop)
                            soak::ReadAnswer(fd, 200);
                        return;
                    }
                    // `at` is how much of the frame the socket has taken so far. A partial send
                    // resumes from there, and only a complete frame counts in `sent`.
                    qsizetype at = 0;
                    while (!stop) {
                        const ssize_t n = ::send(fd, frame.constData() + at,
                                                 size_t(frame.size() - at), MSG_NOSIGNAL);
                        // EAGAIN and EWOULDBLOCK retry. Any other error, such as a close by the
                        // server (reported as an error, because SIGPIPE is ignored and
                        // MSG_NOSIGNAL is set), ends the sender.
                        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                            return;
                        if (n > 0 && (at += n) == frame.size()) {
                            at = 0;
                            ++sent;
                        }
                    }
                });
        },
        [&] {
            // Resetting the Background first ends its threads, so none of them touches fd after it
            // is closed.
            attack.reset();
            if (fd >= 0)
                ::close(fd);
        },
        [&] {
            return Format("%ld frames of %.0f MiB (%s) sent back to back", sent.load(),
                          frame.size() / 1048576.0, attached ? "attached" : "inline");
        },
        frame.size() / 1048576.0);
}

soak::Row BigInlineFrames(soak::Context& context)
{
    return BigFrames(context, false);
}

soak::Row BigAttachedFrames(soak::Context& context)
{
    return BigFrames(context, true);
}

// The upload as the transport carries a long text: after the JSON part.
QString AttachedUpload(remote::Connection& c, const QString& b64, int user)
{
    // The long text travels after the JSON part here, unlike with soak::Frame. Parameter 5 gives
    // the text length, as the inline frame does, and after ExecuteUpdate parameter 7 holds the
    // server's reply text.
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
    cmd.ExecuteUpdate();
    return cmd.Parameters(7).GetWideString();
}

soak::Row Nonreaders(soak::Context& context)
{
    auto server = soak::StartServer();
    auto owner = LoggedIn(*server);
    // One image of about 29 MiB is uploaded once, before anything is measured; its Base64 text is
    // about four thirds of the PNG's size.
    const QString b64 = core::EncodeBase64(NoisyPng(29 << 20));
    const QString stored = AttachedUpload(*owner, b64, server->User(0).id);
    // A reply without this word ends the scenario with a failed row, because the reads below need
    // the stored image.
    if (!stored.contains(QStringLiteral("sucesso")))
        return {"upload refused: " + stored.toStdString(), "", false};
    const auto list = owner->Call(QStringLiteral("TServerMethods2.RetornarListaImagensCortadas"),
                                  {QStringLiteral("Quabeno"), 101});
    const int image = TFDJSONDataSets::FromJson(list.toObject()).Item(0).rows.last()[0].toInt();
    QByteArray reads;
    // Nine read requests with ids 2 to 10 go into one buffer, so each connection sends all of them
    // pipelined in a single send.
    for (int i = 0; i < 9; ++i)
        reads += soak::Frame(i + 2, QStringLiteral("TServerMethods2.RetornarImagemCortada"),
                             {QStringLiteral("Quabeno"), image});
    std::vector<int> fds;
    // One answer is the Base64 text plus about 100 bytes, and four connections that never read may
    // each leave one such answer with the server. Example: 40 MiB of text gives a memory target of
    // about 460 MiB.
    const double answerMiB = (b64.size() + 100) / 1048576.0;
    return BacklogSiege(
        context, *server,
        [&] {
            for (int r = 0; r < 4; ++r) {
                // Each socket joins the owner's session, sends the nine reads and never reads an
                // answer. Only sockets whose send succeeded are kept for the stop callback to
                // close.
                const int fd = Resumed("127.0.0.7", server->Port(), owner->SessionToken());
                if (fd >= 0 && soak::SendAll(fd, reads))
                    fds.push_back(fd);
            }
        },
        [&] {
            for (int fd : fds)
                ::close(fd);
        },
        [&] {
            return Format("%zu connections asked 9 reads of a %.0f MiB image each and read "
                          "nothing",
                          fds.size(), (b64.size() * 3 / 4) / 1048576.0);
        },
        4 * answerMiB);
}

soak::Row Attachments(soak::Context& context)
{
    auto server = soak::StartServer();
    auto owner = LoggedIn(*server);
    QByteArray list;
    // Each entry is 22 bytes with its comma (21 for the first), so the list is 32,999,999 bytes,
    // about 31.5 MiB; reserving 23 per entry leaves some room to spare.
    list.reserve(1'500'000 * 23);
    for (int i = 0; i < 1'500'000; ++i)
        list += i == 0 ? R"({"param":0,"bytes":0})" : R"(,{"param":0,"bytes":0})";
    // The whole request is JSON text with nothing after it, so the server must parse the full list
    // before it can answer.
    const QByteArray frame = remote::wire::EncodeFrame(
        R"({"jsonrpc":"2.0","id":2,"method":"TServerMethods2.RetornarProjetos",)"
        R"("params":[null],"attached":[)" +
        list + "]}");
    std::atomic<long> sent{0};
    std::atomic<long> connections{0};
    std::unique_ptr<soak::Background> attack;
    // Example: four threads with frames of about 31.5 MiB give a memory target of about 426 MiB.
    return BacklogSiege(
        context, *server,
        [&] {
            // Each sends its frame again and again, and when the server hangs
            // up, connects again with the session.
            attack = std::make_unique<soak::Background>(4, [&](int, const std::atomic<bool>& stop) {
                while (!stop) {
                    // Each thread rejoins the session whenever the server closes its socket; a
                    // failed resume is simply tried again.
                    const int fd = Resumed("127.0.0.8", server->Port(), owner->SessionToken());
                    if (fd < 0)
                        continue;
                    ++connections;
                    // After each frame the thread waits up to 60 s for an answer before sending
                    // the next one; a failed send drops the connection and starts a new one.
                    while (!stop && soak::SendAll(fd, frame)) {
                        ++sent;
                        soak::ReadAnswer(fd, 60000);
                    }
                    ::close(fd);
                }
            });
        },
        [&] { attack.reset(); },
        [&] {
            return Format("4 threads, %ld frames listing 1.5 M attachments (%.0f MiB each) begun "
                          "on %ld connections",
                          sent.load(), frame.size() / 1048576.0, connections.load());
        },
        4 * frame.size() / 1048576.0);
}

// ---- The earlier soak: a pipelined login flood and idle connections beside 50 operators

soak::Row Flood(soak::Context&)
{
    constexpr int kFloodLogins = 100;
    constexpr int kIdleConnections = 500;
    auto server = soak::StartServer();
    // Starts before the idle sockets open, so the peak covers them and the flood as well.
    soak::MemoryWatch memory(server->Pid());
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // Only sockets that connect within 2 s are kept. The vector holds them open until the return,
    // and the row reports how many there were.
    for (int i = 0; i < kIdleConnections; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->bind(QHostAddress(QStringLiteral("127.0.0.2")));
        s->connectToHost(server->Host(), static_cast<quint16>(server->Port()));
        if (s->waitForConnected(2000))
            idle.push_back(std::move(s));
    }
    QTcpSocket flood;
    flood.bind(QHostAddress(QStringLiteral("127.0.0.3")));
    flood.connectToHost(server->Host(), static_cast<quint16>(server->Port()));
    flood.waitForConnected(2000);
    QByteArray frames;
    for (int i = 0; i < kFloodLogins; ++i)
        frames += soak::LoginFrame(i + 1, QStringLiteral("ninguem"), QStringLiteral("adivinha"));
    // All 100 refused logins are written at once and their answers never read, so they wait queued
    // on one connection while the 50 operators work.
    flood.write(frames);
    flood.waitForBytesWritten(2000);
    // Taken after the flood is written, so the seconds in the row are ReadLoad's own run, its
    // logins included.
    const auto t0 = Clock::now();
    const soak::Throughput t = soak::ReadLoad(*server, 50, 8s);
    return {
        Format("50 operators beside %d pipelined logins and %zu idle connections: %.0f calls/s, "
               "p50 %.2f ms, p99 %.2f ms, %d failed (%.0f s); memory %.0f MiB at most",
               kFloodLogins, idle.size(), t.callsPerSecond, t.p50, t.p99, t.failures,
               Ms(Clock::now() - t0) / 1000.0, memory.Peak()),
        "p99 <= 50 ms, no failure, memory <= 300 MiB",
        t.p99 <= 50 && t.failures == 0 && memory.Peak() <= 300};
}

// ---- Upload speed of a 10 MB Base64 image, after the JSON part and inside it

double InlineUploadMs(const support::ServerProcess& server, const QString& token,
                      const QString& b64, int user)
{
    // A fresh raw socket in the given session each time. The time covers sending the frame and
    // waiting for its answer (up to 60 s), not the connect or the resume; -1 if the resume fails.
    const int fd = Resumed("127.0.0.1", server.Port(), token);
    if (fd < 0)
        return -1;
    const auto t0 = Clock::now();
    soak::SendAll(
        fd, soak::Frame(2, QStringLiteral("TServerMethods2.SubirImagemCortada3"),
                        {QStringLiteral("Quabeno"), 0, 101, user, 1, qint64(b64.size()), b64}));
    soak::ReadAnswer(fd, 60000);
    ::close(fd);
    return Ms(Clock::now() - t0);
}

soak::Row Uploads(soak::Context&)
{
    auto server = soak::StartServer();
    auto c = LoggedIn(*server);
    // A noise PNG of about 7.5 MB, whose Base64 text comes to about 10 MB.
    const QString b64 = core::EncodeBase64(NoisyPng(7'500'000));
    const int user = server->User(0).id;
    std::vector<double> attached, inlined;
    // Attached and inline uploads alternate in each round, so drift in the machine's load falls on
    // both alike; the medians of the 7 rounds are compared.
    for (int i = 0; i < 7; ++i) {
        const auto t0 = Clock::now();
        AttachedUpload(*c, b64, user);
        attached.push_back(Ms(Clock::now() - t0));
        inlined.push_back(InlineUploadMs(*server, c->SessionToken(), b64, user));
    }
    // Decimal megabytes. Example: 10.0 MB in 50 ms is 200 MB/s, which meets the 150 MB/s target;
    // inline at 80 ms is 125 MB/s, a ratio of 1.60.
    const double mb = double(b64.size()) / 1e6;
    const double a = soak::Percentile(attached, 0.5), j = soak::Percentile(inlined, 0.5);
    return {Format("upload of %.1f MB of Base64 text, median of 7, fsync included: after the "
                   "JSON part %.1f ms = %.0f MB/s, inside it %.1f ms = %.0f MB/s (%.2fx)",
                   mb, a, mb / a * 1000.0, j, mb / j * 1000.0, j / a),
            "after the JSON part >= 150 MB/s", mb / a * 1000.0 >= 150};
}

// Runs during static initialization, before main calls RunAll; the scenarios after the quiet one
// run in this order.
const bool kRegistered = [] {
    soak::Register("quiet", &Quiet);
    soak::Register("storm", &Storm);
    soak::Register("held-delays", &HeldDelays);
    soak::Register("connect-login-close", &ConnectLoginClose);
    soak::Register("own-name", &OwnName);
    soak::Register("big-frames", &BigInlineFrames);
    soak::Register("big-attached-frames", &BigAttachedFrames);
    soak::Register("nonreaders", &Nonreaders);
    soak::Register("attachments", &Attachments);
    soak::Register("flood", &Flood);
    soak::Register("uploads", &Uploads);
    return true;
}();

} // namespace

int main(int argc, char** argv)
{
    support::EnsureCoreApplication();
    // A write to a connection the server has closed then fails with EPIPE instead of ending the
    // program.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> only;
    // Each argument names one scenario; with no arguments, RunAll runs every scenario.
    for (int i = 1; i < argc; ++i)
        only.emplace_back(argv[i]);
    return soak::RunAll(only);
}
