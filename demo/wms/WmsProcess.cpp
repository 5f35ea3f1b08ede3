/*
 * POSIX helpers behind PeerProcess and the program classes. They find programs, write files, pick
 * a free loopback port, spawn a server as its own process group with its output in a log, poll it
 * with plain HTTP/1.0 GETs, and signal or terminate it. Fail turns errors into std::runtime_error,
 * while the probing helpers return empty, 0 or false so that callers can retry.
 */
#include "WmsProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// The parent's environment, which Spawn copies into each server's environment.
extern char** environ;

namespace wmsdemo::detail {

[[noreturn]] void Fail(const QString& _text)
{
    throw std::runtime_error(_text.toStdString());
}

void WriteFile(const QString& _path, const QByteArray& _data)
{
    QFile f(_path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(_data) != _data.size())
        Fail(QStringLiteral("cannot write %1").arg(_path));
}

// PATH is searched first, then the fallback is used only if it is executable. An empty result is
// what AllInstalled treats as missing.
QString Program(const char* _name, const char* _fallback)
{
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(_name));
    if (!found.isEmpty())
        return found;
    const QString fallback = QString::fromLatin1(_fallback);
    return QFileInfo(fallback).isExecutable() ? fallback : QString();
}

// Binding to port 0 lets the kernel pick a free port. The socket is closed before returning, so
// the port is only known to be free at that moment, which is why Start retries. Returns 0 when the
// socket cannot be made or bound.
int FreePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        ::close(s);
    return port;
}

// HTTP/1.0 makes the server close after its reply, so reading until recv returns 0 collects the
// whole answer; each wait lasts up to 5 s. A refused connect, as before the server listens, yields
// empty. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
QByteArray Get(int _port, const QByteArray& _target)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return {};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray answer;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const QByteArray request = "GET " + _target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(s, request.constData(), size_t(request.size()), MSG_NOSIGNAL) ==
            ssize_t(request.size())) {
            char buffer[4096];
            pollfd p{s, POLLIN, 0};
            while (::poll(&p, 1, 5000) > 0) {
                const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                answer.append(buffer, n);
            }
        }
    }
    ::close(s);
    return answer;
}

QVector<pid_t> ChildrenOf(pid_t _parent)
{
    QVector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return out;
    while (dirent* e = ::readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // pid (comm) state ppid ...: the name may hold blanks, so read after ")".
        const int close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == _parent)
            out.append(pid);
    }
    ::closedir(proc);
    return out;
}

void Pause(int _ms)
{
    // For 1500 ms the wait is 1 s plus 500000000 ns.
    timespec t{_ms / 1000, long(_ms % 1000) * 1000000L};
    ::nanosleep(&t, nullptr);
}

pid_t Spawn(const QString& _program, const QStringList& _arguments, const QString& _log,
            const QStringList& _environment)
{
    QList<QByteArray> args{_program.toLocal8Bit()};
    for (const QString& a : _arguments)
        args.append(a.toLocal8Bit());
    // argv and envp point into the QByteArrays in args and env, which must live until posix_spawn
    // returns.
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QList<QByteArray> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.append(QByteArray(*e));
    for (const QString& e : _environment)
        env.append(e.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const QByteArray log = _log.toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin reads /dev/null, stdout truncates or creates the log, and stderr is a duplicate of
    // stdout.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // A process group of its own: what it starts joins it, so that a stop
    // reaches every process of the server.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's pid, which SignalGroup relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so _program must be a path, as Program returns.
    const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        Fail(QStringLiteral("cannot start %1: %2")
                 .arg(_program, QString::fromLocal8Bit(std::strerror(rc))));
    return pid;
}

// _pid is taken by reference: when the leader has already exited, it is reaped and set to -1, so
// the caller's Stop does nothing. Success needs a 200 on the status line and _mark anywhere in the
// answer.
bool WaitForAnswer(pid_t& _pid, int _port, const QByteArray& _target, const QByteArray& _mark,
                   int _tries)
{
    for (int i = 0; i < _tries; ++i) {
        int status = 0;
        if (::waitpid(_pid, &status, WNOHANG) == _pid) {
            _pid = -1;
            return false;
        }
        const QByteArray answer = Get(_port, _target);
        const int lineEnd = answer.indexOf("\r\n");
        if (answer.startsWith("HTTP/1.") && answer.left(lineEnd).contains(" 200") &&
            answer.contains(_mark))
            return true;
        Pause(20);
    }
    return false;
}

// Each empty path adds its description to _why, for example "not installed: ogr2ogr (gdal-bin)".
bool AllInstalled(const QList<ProgramNeeded>& _programs, QString* _why)
{
    QStringList missing;
    for (const ProgramNeeded& p : _programs)
        if (p.first.isEmpty())
            missing << p.second;
    if (_why)
        *_why = missing.isEmpty()
                    ? QString()
                    : QStringLiteral("not installed: ") + missing.join(QStringLiteral(", "));
    return missing.isEmpty();
}

// A negative pid addresses the whole process group. The check matters because a pid of 0 would
// signal this process's own group.
void SignalGroup(pid_t _pid, int _signal)
{
    if (_pid > 0)
        ::kill(-_pid, _signal);
}

// Sends SIGTERM and checks every 10 ms up to _ms, then sends SIGKILL and blocks in waitpid.
// Reaping works only for children of this process, as Spawn makes them.
void Terminate(pid_t _pid, int _ms)
{
    ::kill(_pid, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < _ms; waited += 10) {
        if (::waitpid(_pid, &status, WNOHANG) == _pid)
            return;
        Pause(10);
    }
    ::kill(_pid, SIGKILL);
    ::waitpid(_pid, &status, 0);
}

} // namespace wmsdemo::detail
