#pragma once

// Starts the real fpcserver binary for a test: on 127.0.0.1 with free ports,
// a temporary database, photo, image and local-photo folders and a seed. The
// process is killed when the object goes away, also when the test fails.
//
//   support::ServerProcess server;
//   server.Start();                    // the default test seed
//   connection.SetPort(server.Port()); // server.PhotoPort(), server.PhotoDir(), ...
//   server.Kill9(); server.Restart();  // same folders, database and ports

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>
#include <memory>
#include <sys/types.h>
#include <utility>

namespace support {

struct SeedUser
{
    int id = 0; // as the seed gives it (0 when the seed leaves numbering to the database)
    QString name;
    QString password;
    int type = 0;
};

class ServerProcess
{
public:
    ServerProcess();
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts with a new temporary folder; seedFile empty: DefaultSeedFile().
    // Raises std::runtime_error (with the server's error output) when it does not come up.
    void Start(const QString& seedFile = QString());
    // Starts again on the same folders, database and ports, without seeding.
    void Restart();
    // SIGTERM and wait for the exit.
    void Stop();
    // SIGKILL and wait for the exit.
    void Kill9();
    // SIGSTOP / SIGCONT: the server keeps its sockets but answers nothing.
    void Pause();
    void Resume();
    bool Running() const { return FPid > 0; }
    pid_t Pid() const { return FPid; }
    // Waits for the process to end by itself (e.g. at a crash point); returns its wait status.
    int WaitForExit();

    // Environment variables for the next start (e.g. FPC_SERVER_FAILPOINT); empty value removes.
    void SetEnvironment(const QString& name, const QString& value);
    // Extra command-line options for the next start.
    void SetExtraArguments(const QStringList& arguments) { FExtraArgs = arguments; }

    QString Host() const { return QStringLiteral("127.0.0.1"); }
    int Port() const { return FPort; }
    int PhotoPort() const { return FPhotoPort; }
    QString DataDir() const;
    QString DatabasePath() const;
    QString PhotoDir() const;
    QString ImageDir() const;
    QString LocalPhotoDir() const;
    // The server's error output so far.
    QString ErrorOutput() const;

    // Users of the seed the server was started with, with their passwords.
    const QVector<SeedUser>& Users() const { return FUsers; }
    const SeedUser& User(int index = 0) const { return FUsers.at(index); }

    static QString DefaultSeedFile();
    static QString ServerBinary();

private:
    void Launch(const QStringList& arguments);

    std::unique_ptr<QTemporaryDir> FDir;
    pid_t FPid = -1;
    int FStdin = -1; // write end of the server's standard input: it ends when this closes
    int FPort = 0;
    int FPhotoPort = 0;
    QVector<SeedUser> FUsers;
    QVector<std::pair<QString, QString>> FEnv;
    QStringList FExtraArgs;
};

// Creates a QCoreApplication for test programs that have none (the transport
// and the relay need no event loop, but Qt's sockets want an application).
void EnsureCoreApplication();

// A TCP relay between a client and a server that a test can cut: connections
// to Port() are forwarded to the target; after CutOnNextRequest() the next
// bytes a client sends are not forwarded and both ends are closed, as when the
// network drops during a call. Runs on its own thread.
class ConnectionCutter
{
public:
    explicit ConnectionCutter(int targetPort);
    ~ConnectionCutter();
    ConnectionCutter(const ConnectionCutter&) = delete;
    ConnectionCutter& operator=(const ConnectionCutter&) = delete;

    int Port() const { return FPort; }
    void CutOnNextRequest();
    // Closes every relayed connection now.
    void CutAll();
    // Number of client connections accepted so far.
    int Accepted() const;

private:
    struct State;
    std::unique_ptr<State> FState;
    int FPort = 0;
};

} // namespace support
