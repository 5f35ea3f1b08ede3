#include "remote/Connection.h"

#include "core/Settings.h"
#include "remote/RemoteError.h"
#include "remote/Wire.h"

#include <QJsonDocument>
#include <QTcpSocket>

namespace remote {

namespace {

QString ErrorMessageOf(const QJsonObject& error)
{
    const QString message = error.value(QStringLiteral("message")).toString();
    return message.isEmpty() ? QStringLiteral("The application server reported an error") : message;
}

} // namespace

Connection::Connection()
    : FHostName(core::CurrentSettings().AppServerHost()),
      FPort(core::CurrentSettings().AppServerPort())
{
    bool ok = false;
    const int timeout =
        core::CurrentSettings().Value(QStringLiteral("AppServer/TimeoutMs")).toInt(&ok);
    if (ok && timeout > 0)
        FTimeout = timeout;
}

Connection::~Connection()
{
    DropSocket();
}

void Connection::Open()
{
    if (Connected())
        return;
    ConnectSocket();
    FActive = true;
    if (!FSessionToken.isEmpty()) {
        try {
            Exchange(QString::fromLatin1(wire::ResumeMethod), QJsonArray{FSessionToken});
        } catch (const ERemoteError& e) {
            // An expired session is not a failure of the connection: the server
            // will refuse the next method until the user logs in again.
            if (e.Code() != ErrorCode::SessionUnknown)
                throw;
            FSessionToken.clear();
        }
    }
}

void Connection::Close()
{
    FActive = false;
    DropSocket();
}

bool Connection::Connected() const
{
    return FSocket && FSocket->state() == QAbstractSocket::ConnectedState;
}

QJsonValue Connection::Call(const QString& method, const QJsonArray& params)
{
    return Call(method, params, {});
}

QJsonValue Connection::Call(const QString& method, const QJsonArray& params,
                            const QMap<int, QString>& texts)
{
    if (!FActive)
        throw EConnectionError(
            QStringLiteral("The connection to the application server is not open"));
    if (Connected()) {
        // Notice a close that happened between calls (a server restart), so
        // that this call goes out on a new connection instead of failing.
        FSocket->waitForReadyRead(0);
        if (FSocket->bytesAvailable() > 0)
            DropSocket(); // nothing may arrive unasked: the stream is out of step
    }
    if (!Connected())
        Open();
    return Exchange(method, params, texts);
}

MethodSignature Connection::Describe(const QString& method)
{
    const QJsonValue answer = Call(QString::fromLatin1(wire::DescribeMethod), QJsonArray{method});
    const QJsonObject o = answer.toObject();
    MethodSignature sig;
    sig.method = method;
    const QJsonValue inputs = o.value(QStringLiteral("params"));
    if (!answer.isObject() || !inputs.isArray())
        throw EProtocolError(QStringLiteral("Malformed description of %1").arg(method));
    for (const QJsonValue& p : inputs.toArray()) {
        const QJsonObject po = p.toObject();
        if (!po.value(QStringLiteral("name")).isString() ||
            !po.value(QStringLiteral("type")).isString())
            throw EProtocolError(QStringLiteral("Malformed description of %1").arg(method));
        sig.inputs.append(
            ParamInfo{po.value(QStringLiteral("name")).toString(),
                      ParamTypeFromName(po.value(QStringLiteral("type")).toString())});
    }
    const QJsonValue result = o.value(QStringLiteral("result"));
    if (result.isString())
        sig.result = ParamTypeFromName(result.toString());
    else if (!result.isNull() && !result.isUndefined())
        throw EProtocolError(QStringLiteral("Malformed description of %1").arg(method));
    return sig;
}

void Connection::ConnectSocket()
{
    DropSocket();
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(FHostName, static_cast<quint16>(FPort));
    if (!socket->waitForConnected(FTimeout)) {
        throw EConnectionError(
            QStringLiteral("Cannot connect to the application server at %1:%2: %3")
                .arg(FHostName)
                .arg(FPort)
                .arg(socket->errorString()));
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    FSocket = std::move(socket);
}

void Connection::DropSocket()
{
    if (!FSocket)
        return;
    FSocket->abort();
    FSocket.reset();
}

QJsonValue Connection::Exchange(const QString& method, const QJsonArray& params,
                                const QMap<int, QString>& texts)
{
    const qint64 id = FNextId++;
    const QByteArray frame = wire::EncodeRequestFrame(id, method, params, texts);
    const auto lost = [&](const QString& why) {
        DropSocket();
        return EConnectionError(
            QStringLiteral("The connection to the application server was lost during %1: %2")
                .arg(method, why));
    };
    if (frame.size() - 4 > static_cast<qsizetype>(wire::MaxFrameSize))
        throw ERemoteError(QStringLiteral("The call %1 is too large to send").arg(method),
                           ErrorCode::FrameTooLarge);

    if (FSocket->write(frame) != frame.size())
        throw lost(FSocket->errorString());
    while (FSocket->bytesToWrite() > 0) {
        if (!FSocket->waitForBytesWritten(FTimeout))
            throw lost(FSocket->state() == QAbstractSocket::ConnectedState
                           ? QStringLiteral("time-out while sending")
                           : FSocket->errorString());
    }

    QByteArray buffer;
    QByteArray payload;
    for (;;) {
        quint32 announced = 0;
        const auto status = wire::TakeFrame(buffer, payload, &announced);
        if (status == wire::FrameStatus::Complete)
            break;
        if (status == wire::FrameStatus::TooLarge) {
            DropSocket();
            throw EProtocolError(QStringLiteral("The answer to %1 is too large (%2 bytes)")
                                     .arg(method)
                                     .arg(announced));
        }
        if (FSocket->bytesAvailable() == 0 && !FSocket->waitForReadyRead(FTimeout)) {
            if (FSocket->state() == QAbstractSocket::ConnectedState)
                // A late answer would be taken for the next call's: start afresh.
                throw lost(QStringLiteral("no answer within %1 ms").arg(FTimeout));
            throw lost(QStringLiteral("the server closed the connection"));
        }
        buffer.append(FSocket->readAll());
    }
    // Any bytes after the frame belong to nobody: the server answers one call at a time.
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject()) {
        DropSocket();
        throw EProtocolError(QStringLiteral("The answer to %1 is not JSON-RPC").arg(method));
    }
    const QJsonObject answer = doc.object();
    const QJsonValue error = answer.value(QStringLiteral("error"));
    const QJsonValue answerId = answer.value(QStringLiteral("id"));
    if (error.isObject() && answerId.isNull()) {
        // The server could not tell which call this was (it refused the frame itself).
        const int code =
            error.toObject().value(QStringLiteral("code")).toInt(ErrorCode::ServerError);
        if (code == ErrorCode::FrameTooLarge)
            DropSocket();
        throw ERemoteError(ErrorMessageOf(error.toObject()), code);
    }
    if (answerId.toInteger(-1) != id) {
        DropSocket();
        throw EProtocolError(
            QStringLiteral("The answer to %1 belongs to another call").arg(method));
    }
    const QJsonValue session = answer.value(QStringLiteral("session"));
    if (session.isString())
        FSessionToken = session.toString();
    else if (session.isNull())
        FSessionToken.clear();
    if (error.isObject()) {
        const QJsonObject e = error.toObject();
        throw ERemoteError(ErrorMessageOf(e),
                           e.value(QStringLiteral("code")).toInt(ErrorCode::ServerError));
    }
    if (!answer.contains(QStringLiteral("result"))) {
        DropSocket();
        throw EProtocolError(
            QStringLiteral("The answer to %1 has neither result nor error").arg(method));
    }
    return answer.value(QStringLiteral("result"));
}

} // namespace remote
