/*
 * Runs the server binary as a child process for tests, and relays TCP connections that a test can
 * cut. Start makes a fresh temporary folder, reads the seed's users and calls Launch. Launch
 * spawns the binary with paths under that folder, appends its stderr to server.log and reads its
 * stdout until the server prints its ports. Restart reuses the folder and the ports learned last
 * time. Stop, Kill9 and the destructor all end in WaitForExit, which reaps the child and closes
 * its stdin pipe. ConnectionCutter runs one poll loop on its own thread, driven by flags and a
 * wake pipe set from the test's thread.
 */
#include "support/ServerProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace support {

namespace {

// Turns each setup error in this file into a std::runtime_error, so a test sees the message as an
// exception.
[[noreturn]] void Fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// Reads the "users" array of the seed JSON. Missing fields become 0 or an empty string, and text
// that is not a JSON object gives an empty list rather than an error; only an unreadable file
// throws.
QVector<SeedUser> UsersOf(const QString& seedFile)
{
    QFile f(seedFile);
    if (!f.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("cannot read the seed %1").arg(seedFile));
    QVector<SeedUser> users;
    const auto list =
        QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("users")).toArray();
    for (const auto& v : list) {
        const QJsonObject o = v.toObject();
        users.append(SeedUser{o.value(QStringLiteral("id")).toInt(),
                              o.value(QStringLiteral("nome")).toString(),
                              o.value(QStringLiteral("senha")).toString(),
                              o.value(QStringLiteral("tipousuario")).toInt()});
    }
    return users;
}

} // namespace

ServerProcess::ServerProcess() = default;

// Sends SIGCONT, then SIGKILL, then reaps the child; WaitForExit also closes the stdin pipe when
// no process is left.
ServerProcess::~ServerProcess()
{
    if (FPid > 0) {
        ::kill(FPid, SIGCONT);
        ::kill(FPid, SIGKILL);
    }
    WaitForExit();
}

QString ServerProcess::DefaultSeedFile()
{
    return QStringLiteral(FPC_SUPPORT_DATA_DIR "/seed.json");
}

QString ServerProcess::ServerBinary()
{
    return QStringLiteral(FPC_SERVER_BINARY);
}

QString ServerProcess::DataDir() const
{
    return FDir ? FDir->path() : QString();
}
QString ServerProcess::DatabasePath() const
{
    return DataDir() + QStringLiteral("/server.db");
}
QString ServerProcess::PhotoDir() const
{
    return DataDir() + QStringLiteral("/photos");
}
QString ServerProcess::ImageDir() const
{
    return DataDir() + QStringLiteral("/images");
}
QString ServerProcess::LocalPhotoDir() const
{
    return DataDir() + QStringLiteral("/local");
}

// Reads the whole log on each call. Each launch opens the log for append, so after Restart it
// holds the output of every run in this folder. Empty when there is no folder or the file cannot
// be read.
QString ServerProcess::ErrorOutput() const
{
    QFile f(DataDir() + QStringLiteral("/server.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Removes every entry with this name (i-- keeps the index on the element that moved into the freed
// slot), then adds the new one, so a name appears at most once. An empty value only removes it.
// Takes effect at the next Launch.
void ServerProcess::SetEnvironment(const QString& name, const QString& value)
{
    for (int i = 0; i < FEnv.size(); ++i)
        if (FEnv[i].first == name)
            FEnv.removeAt(i--);
    if (!value.isEmpty())
        FEnv.append({name, value});
}

void ServerProcess::Start(const QString& seedFile)
{
    // A running server is killed first, and replacing FDir removes the old temporary folder.
    if (FPid > 0)
        Kill9();
    FDir = std::make_unique<QTemporaryDir>();
    if (!FDir->isValid())
        Fail(QStringLiteral("cannot make a temporary folder"));
    for (const QString& d : {PhotoDir(), ImageDir(), LocalPhotoDir()})
        QDir().mkpath(d);
    const QString seed = seedFile.isEmpty() ? DefaultSeedFile() : seedFile;
    FUsers = UsersOf(seed);
    // Launch passes these as --port and --photo-port, then stores the ports the server reports.
    // Restart keeps the stored values, so a restarted server is given the same ports.
    FPort = 0;
    FPhotoPort = 0;
    // Only Start passes --seed; Restart launches without it.
    Launch({QStringLiteral("--seed"), seed});
}

void ServerProcess::Restart()
{
    // Restart needs the folder, database and ports of an earlier Start.
    if (!FDir)
        Fail(QStringLiteral("Restart before Start"));
    if (FPid > 0)
        Kill9();
    Launch({});
}

void ServerProcess::Launch(const QStringList& extra)
{
    QStringList args{ServerBinary(),
                     QStringLiteral("--watch-stdin"),
                     QStringLiteral("--config"),
                     DataDir() + QStringLiteral("/server.ini"),
                     QStringLiteral("--host"),
                     Host(),
                     QStringLiteral("--port"),
                     QString::number(FPort),
                     QStringLiteral("--photo-port"),
                     QString::number(FPhotoPort),
                     QStringLiteral("--db"),
                     DatabasePath(),
                     QStringLiteral("--photos"),
                     PhotoDir(),
                     QStringLiteral("--images"),
                     ImageDir(),
                     QStringLiteral("--local-photos"),
                     LocalPhotoDir()};
    // The fixed options come first, then the caller's, then those from SetExtraArguments.
    args += extra;
    args += FExtraArgs;

    // argBytes owns the bytes that argv points into, so it must outlive posix_spawn. argv ends
    // with the null pointer that exec requires.
    std::vector<QByteArray> argBytes;
    for (const QString& a : args)
        argBytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (auto& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The server's own settings in the environment must not leak into the test.
    std::vector<QByteArray> envBytes;
    // Copies the inherited environment except entries that start with FPC_SERVER_ (11 characters),
    // then appends FEnv. So the only FPC_SERVER_ variables the server gets are those set with
    // SetEnvironment.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "FPC_SERVER_", 11) != 0)
            envBytes.emplace_back(*e);
    for (const auto& [k, v] : FEnv)
        envBytes.push_back((k + QLatin1Char('=') + v).toLocal8Bit());
    std::vector<char*> envp;
    for (auto& e : envBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    int in[2];
    // Both pipes are close-on-exec. The dup2 actions give the child its ends as fds 0 and 1, and
    // the other ends close in the child at exec.
    if (::pipe2(out, O_CLOEXEC) != 0)
        Fail(QStringLiteral("pipe failed"));
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        Fail(QStringLiteral("pipe failed"));
    }
    const QByteArray logPath = (DataDir() + QStringLiteral("/server.log")).toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, stdin comes from the in pipe, stdout goes into the out pipe, and stderr is
    // appended to server.log.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, logPath.constData(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    // posix_spawn uses argv[0] as a path and does not search PATH. It returns an error number
    // instead of setting errno, hence strerror(rc).
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    // The parent closes its copies of the child's ends, so a read on out[0] sees end of file once
    // the server exits. in[1] stays open in FStdin for the server's whole life.
    FStdin = in[1];
    // Nothing was started, so both remaining pipe ends are closed and FPid is left unset.
    if (rc != 0) {
        ::close(out[0]);
        ::close(FStdin);
        FStdin = -1;
        Fail(QStringLiteral("cannot start %1: %2")
                 .arg(ServerBinary(), QString::fromLocal8Bit(std::strerror(rc))));
    }
    FPid = pid;

    // Wait for the line that names the ports; the server prints it once both listen.
    QByteArray text;
    // Each read appends to text, and the whole text is matched again, so a line split over two
    // reads still matches. For "listening app=40123 photo=40124\n", FPort becomes 40123 and
    // FPhotoPort 40124. A match counts only once text holds a newline.
    static const QRegularExpression re(QStringLiteral("listening app=(\\d+) photo=(\\d+)"));
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        // Each poll waits up to 30 s for more output. Silence that long kills the server and
        // throws with its log.
        const int n = ::poll(&p, 1, 30000);
        if (n <= 0) {
            ::close(out[0]);
            Kill9();
            Fail(QStringLiteral("fpcserver did not start in time: %1").arg(ErrorOutput()));
        }
        char buf[512];
        const ssize_t got = ::read(out[0], buf, sizeof buf);
        // On end of file or a read error, the child is reaped before the throw, and the message
        // carries server.log.
        if (got <= 0) {
            ::close(out[0]);
            WaitForExit();
            Fail(QStringLiteral("fpcserver ended at start: %1").arg(ErrorOutput()));
        }
        text.append(buf, got);
        const auto m = re.match(QString::fromUtf8(text));
        if (m.hasMatch() && text.contains('\n')) {
            FPort = m.captured(1).toInt();
            FPhotoPort = m.captured(2).toInt();
            break;
        }
    }
    ::close(out[0]);
}

// SIGCONT lets a paused server run so it can act on SIGTERM. Stop then blocks, with no time limit,
// until the server exits.
void ServerProcess::Stop()
{
    if (FPid <= 0)
        return;
    ::kill(FPid, SIGCONT);
    ::kill(FPid, SIGTERM);
    WaitForExit();
}

// Does nothing when no server is running.
void ServerProcess::Kill9()
{
    if (FPid <= 0)
        return;
    ::kill(FPid, SIGKILL);
    WaitForExit();
}

// FPid is unchanged, so Running() stays true while the process is stopped.
void ServerProcess::Pause()
{
    if (FPid > 0)
        ::kill(FPid, SIGSTOP);
}

void ServerProcess::Resume()
{
    if (FPid > 0)
        ::kill(FPid, SIGCONT);
}

// Blocks until the child exits, retrying waitpid when a signal interrupts it. FPid becomes -1 even
// if waitpid fails for another reason, and the stdin pipe is closed. Returns 0 when there was no
// process; otherwise returns a raw wait status for the wait macros.
int ServerProcess::WaitForExit()
{
    int status = 0;
    if (FPid > 0) {
        while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
        FPid = -1;
    }
    if (FStdin >= 0) {
        ::close(FStdin);
        FStdin = -1;
    }
    return status;
}

// argc and argv are static because QCoreApplication keeps references to them for its whole life,
// and the static app lives until the program exits. An application that already exists is kept.
void EnsureCoreApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "fpc-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// ---------------------------------------------------------------- relay

struct ConnectionCutter::State
{
    // listenFd, wakeFd and target are set before the thread starts. After that, only the atomics
    // are written from both threads.
    int listenFd = -1;
    // Run polls [0]. A byte written to [1] wakes it, and closing [1] makes its read return 0,
    // which ends the loop.
    int wakeFd[2] = {-1, -1};
    int target = 0;
    std::thread thread;
    // Taken by the first client read that returns data on any pair after it is set, not by a
    // particular connection.
    std::atomic<bool> cutNext{false};
    std::atomic<bool> cutAll{false};
    // Counts only client connections whose onward connect to the target succeeded.
    std::atomic<int> accepted{0};

    void Wake() const
    {
        const char c = 1;
        [[maybe_unused]] const auto n = ::write(wakeFd[1], &c, 1);
    }

    // Each pass rebuilds the poll set: slot 0 is the listening socket, slot 1 the wake pipe, and
    // pair i has its client at 2+2i and its server at 3+2i. poll has no timeout, so a pass starts
    // only on traffic, a new client or the wake pipe.
    void Run()
    {
        struct Pair
        {
            int client;
            int server;
        };
        std::vector<Pair> pairs;
        const auto closePair = [](Pair& p) {
            ::close(p.client);
            ::close(p.server);
        };
        for (;;) {
            std::vector<pollfd> fds{{listenFd, POLLIN, 0}, {wakeFd[0], POLLIN, 0}};
            for (const Pair& p : pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            // Any poll error other than an interrupting signal ends the relay.
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                break;
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[64];
                const ssize_t n = ::read(wakeFd[0], buf, sizeof buf);
                // Zero bytes means the destructor closed the write end.
                if (n == 0)
                    break;
                // CutAll drops every pair and starts a new pass, because the slots in fds no
                // longer match pairs.
                if (cutAll.exchange(false)) {
                    for (Pair& p : pairs)
                        closePair(p);
                    pairs.clear();
                    continue;
                }
            }
            if (fds[0].revents & POLLIN) {
                // Each accepted client gets its own connection to the target on 127.0.0.1. If that
                // connect fails, the client is closed at once and not counted.
                const int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_port = htons(static_cast<uint16_t>(target));
                    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                        pairs.push_back({c, s});
                        ++accepted;
                    } else {
                        ::close(s);
                        ::close(c);
                    }
                }
                // The new pair has no slots in fds yet. Data waiting on the other pairs stays
                // ready, because poll is level-triggered, and is handled on the next pass.
                continue; // the poll set changed
            }
            std::vector<size_t> dead;
            for (size_t i = 0; i < pairs.size(); ++i) {
                const pollfd& cf = fds[2 + 2 * i];
                const pollfd& sf = fds[3 + 2 * i];
                bool drop = false;
                char buf[65536];
                // Client to server first, then server to client. A pair is dropped on end of file,
                // a read error, a short or failed send, or a pending cut; with a cut, the client
                // bytes just read are thrown away. MSG_NOSIGNAL stops a send to a closed peer from
                // raising SIGPIPE.
                if (cf.revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t n = ::read(pairs[i].client, buf, sizeof buf);
                    if (n <= 0 || cutNext.exchange(false))
                        drop = true;
                    else if (::send(pairs[i].server, buf, static_cast<size_t>(n), MSG_NOSIGNAL) !=
                             n)
                        drop = true;
                }
                if (!drop && (sf.revents & (POLLIN | POLLHUP | POLLERR))) {
                    const ssize_t n = ::read(pairs[i].server, buf, sizeof buf);
                    if (n <= 0 ||
                        ::send(pairs[i].client, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                        drop = true;
                }
                if (drop)
                    dead.push_back(i);
            }
            // Erased from the back, so the indices still to be erased stay valid.
            for (auto it = dead.rbegin(); it != dead.rend(); ++it) {
                closePair(pairs[*it]);
                pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(*it));
            }
        }
        // Pairs left when the loop ends are closed here; the destructor closes listenFd and the
        // wake pipe.
        for (Pair& p : pairs)
            closePair(p);
    }
};

ConnectionCutter::ConnectionCutter(int targetPort) : FState(std::make_unique<State>())
{
    FState->target = targetPort;
    FState->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (FState->listenFd < 0 ||
        ::bind(FState->listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(FState->listenFd, 16) != 0 ||
        ::getsockname(FState->listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::pipe2(FState->wakeFd, O_CLOEXEC) != 0)
        Fail(QStringLiteral("the relay cannot listen"));
    FPort = ntohs(a.sin_port);
    // The thread holds a raw pointer to State, which relies on the destructor joining it before
    // FState is destroyed.
    FState->thread = std::thread([s = FState.get()] { s->Run(); });
}

ConnectionCutter::~ConnectionCutter()
{
    ::close(FState->wakeFd[1]); // read() of 0 ends the loop
    // The join comes before listenFd and the read end are closed, so the loop never polls a closed
    // descriptor.
    FState->thread.join();
    ::close(FState->wakeFd[0]);
    ::close(FState->listenFd);
}

// Sets the flag without waking the thread; it takes effect when a client next sends bytes.
void ConnectionCutter::CutOnNextRequest()
{
    FState->cutNext = true;
}

// The wake byte makes the thread act now, even with no traffic.
void ConnectionCutter::CutAll()
{
    FState->cutAll = true;
    FState->Wake();
}

// Loads the atomic counter, so it can be read while the relay runs.
int ConnectionCutter::Accepted() const
{
    return FState->accepted;
}

} // namespace support
