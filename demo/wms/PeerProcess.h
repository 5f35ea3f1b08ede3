#pragma once

// A WMS peer run as a process group of its own on 127.0.0.1 and a free port:
// starting it (on a new port while one is taken under it), pausing it and
// ending it, for MapServer and QGIS Server alike. What differs, how a
// server's programs start, answer and end, is its PeerProgram.

#include <QByteArray>
#include <QString>
#include <memory>
#include <sys/types.h>

namespace wmsdemo {

/// How one server's programs start, answer and end, for a service folder.
class PeerProgram
{
public:
    /// A GET of Target answered 200 with Mark in it, within Tries polls 20 ms apart.
    struct Probe
    {
        QByteArray Target;
        QByteArray Mark;
        int Tries = 0;
    };

    virtual ~PeerProgram() = default;
    /// The server's name in errors.
    virtual QString Name() const = 0;
    /// Whether the programs are installed; _why tells what is missing.
    virtual bool Installed(QString* _why) const = 0;
    /// Starts the leader of the service's process group, listening on _port.
    virtual pid_t Spawn(const QString& _dir, int _port) const = 0;
    virtual Probe ReadyProbe(const QString& _dir) const = 0;
    /// The server's log, for errors.
    virtual QString Log(const QString& _dir) const = 0;
    /// Ends the processes of the group led by _leader, which runs (not
    /// stopped); the whole group is killed after it.
    virtual void End(pid_t _leader) const = 0;
};

class PeerProcess
{
public:
    /// _dir: the service's folder (made absolute); the server's own files go there too.
    PeerProcess(const QString& _dir, std::unique_ptr<const PeerProgram> _program);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    /// Starts on a free port and returns when the service answers its probe;
    /// raises std::runtime_error (with the server's log) when it does not.
    void Start();
    /// Ends every process of the service; nothing when none runs.
    void Stop();
    /// SIGSTOP and SIGCONT of the process group: the service keeps its
    /// socket but answers nothing while paused.
    void Pause();
    void Resume();
    bool Running() const { return FPid > 0; }
    int Port() const { return FPort; }

protected:
    const QString& Dir() const { return FDir; }

private:
    bool Launch();

    QString FDir;
    std::unique_ptr<const PeerProgram> FProgram;
    pid_t FPid = -1;
    int FPort = 0;
};

} // namespace wmsdemo
