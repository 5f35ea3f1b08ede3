#pragma once

// A photo server for tests that records what it is asked: it answers every
// GET on 127.0.0.1 (free port) with a configured status and body, each
// connection on its own thread, and can hold a body part-way until the test
// lets it go on, so a test can act while a download is under way.

#include <QByteArray>
#include <QList>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace fototest {

class PhotoServerStub
{
public:
    struct Reply
    {
        int status = 200;
        QByteArray body;
        /// Bytes of the body sent before the server waits for Release(); -1: no hold.
        qint64 holdAfter = -1;
    };

    PhotoServerStub();
    ~PhotoServerStub();
    PhotoServerStub(const PhotoServerStub&) = delete;
    PhotoServerStub& operator=(const PhotoServerStub&) = delete;

    int Port() const { return FPort; }

    /// The answer to requests whose target has no answer of its own.
    void SetDefaultReply(const Reply& reply);
    /// The answer to one request target ("/?foto=...").
    void SetReply(const QByteArray& target, const Reply& reply);
    /// Lets held bodies go on.
    void Release();

    /// Request targets in the order they arrived.
    QList<QByteArray> Targets() const;
    /// Request heads (request line and headers) in the order they arrived.
    QList<QByteArray> Heads() const;

private:
    void AcceptLoop();
    void Serve(int socket);
    Reply ReplyFor(const QByteArray& target) const;
    bool WaitForRelease();

    int FListen = -1;
    int FPort = 0;
    mutable std::mutex FMutex;
    std::condition_variable FReleased;
    bool FRelease = false;
    bool FStopping = false;
    Reply FDefault;
    std::map<QByteArray, Reply> FReplies;
    QList<QByteArray> FTargets;
    QList<QByteArray> FHeads;
    std::thread FAcceptThread;
    std::vector<std::thread> FConnections;
};

} // namespace fototest
