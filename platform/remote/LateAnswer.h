#pragma once

// The wait for the answer of a call that timed out after its request had
// left. The connection gives up on the call but not on its socket: the
// server, once it runs again, still runs the call and answers it here, and
// that answer is the only sign that a change whose outcome was unknown has
// settled. Needs the thread's event loop; nothing here blocks.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QTcpSocket;

namespace remote {

class LateAnswer : public QObject
{
    Q_OBJECT

public:
    /// Called once: `answered` is true when the call's answer came (whatever
    /// it said), false when the connection closed first.
    using Done = std::function<void(const QString& method, bool answered)>;

    /// Takes over the socket, with the bytes of the answer already read and
    /// any part of the request still unwritten (it goes on being written).
    LateAnswer(std::unique_ptr<QTcpSocket> socket, QByteArray buffered, qint64 id, QString method,
               Done done);
    ~LateAnswer() override;

    QString Method() const { return FMethod; }

private:
    void Read();
    void Finish(bool answered);

    std::unique_ptr<QTcpSocket> FSocket;
    QByteArray FBuffer;
    qint64 FId;
    QString FMethod;
    Done FDone;
    bool FFinished = false;
};

} // namespace remote
