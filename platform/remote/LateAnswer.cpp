#include "remote/LateAnswer.h"

#include "remote/Wire.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace remote {

LateAnswer::LateAnswer(std::unique_ptr<QTcpSocket> socket, QByteArray buffered, qint64 id,
                       QString method, Done done)
    : FSocket(std::move(socket)), FBuffer(std::move(buffered)), FId(id), FMethod(std::move(method)),
      FDone(std::move(done))
{
    connect(FSocket.get(), &QTcpSocket::readyRead, this, &LateAnswer::Read);
    connect(FSocket.get(), &QTcpSocket::disconnected, this, [this] { Finish(false); });
    connect(FSocket.get(), &QTcpSocket::errorOccurred, this, [this] {
        // Bytes that came before the close may hold the answer.
        Read();
        Finish(false);
    });
    // Bytes the blocking wait left unread raise no signal of their own.
    QMetaObject::invokeMethod(this, &LateAnswer::Read, Qt::QueuedConnection);
}

LateAnswer::~LateAnswer()
{
    if (FSocket)
        FSocket->abort();
}

void LateAnswer::Read()
{
    if (FFinished)
        return;
    FBuffer.append(FSocket->readAll());
    QByteArray payload;
    for (;;) {
        const wire::FrameStatus status = wire::TakeFrame(FBuffer, payload);
        if (status == wire::FrameStatus::TooLarge) {
            Finish(false);
            return;
        }
        if (status == wire::FrameStatus::Incomplete)
            return;
        const QJsonObject answer = QJsonDocument::fromJson(payload).object();
        // Frames the server refused without knowing the call carry a null id.
        const QJsonValue id = answer.value(QStringLiteral("id"));
        if (id.toInteger(-1) == FId || id.isNull()) {
            Finish(true);
            return;
        }
    }
}

void LateAnswer::Finish(bool answered)
{
    if (FFinished)
        return;
    FFinished = true;
    FSocket->abort();
    if (FDone)
        FDone(FMethod, answered);
    deleteLater();
}

} // namespace remote
