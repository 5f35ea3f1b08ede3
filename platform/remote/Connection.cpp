/*
 * Sends one JSON-RPC call at a time to the application server over a blocking TCP socket, using
 * the wire helpers for framing, and waits for each answer. Open connects and, when a session token
 * is held, resumes that session first. Call refuses to run on an inactive connection, drops a
 * socket that is out of step, reopens it and runs Exchange. Exchange writes the frame, reads until
 * a whole frame has arrived, checks the answer's id, records the session token, and turns failures
 * into ERemoteError, EProtocolError or EConnectionError. A call that gets no answer in time hands
 * its socket to a LateAnswer, and the next call then opens a new socket.
 */
#include "remote/Connection.h"

#include "core/Settings.h"
#include "remote/LateAnswer.h"
#include "remote/RemoteError.h"
#include "remote/Wire.h"

#include <QJsonDocument>
#include <QTcpSocket>

namespace remote {

namespace {

QString ErrorMessageOf(const QJsonObject& error)
{
    // Falls back to a generic text when the message is missing, not a string, or empty.
    const QString message = error.value(QStringLiteral("message")).toString();
    return message.isEmpty() ? QStringLiteral("O servidor de aplicação informou um erro") : message;
}

// The operator reads these texts in a Portuguese window: the usual socket
// failures get a Portuguese reason, the rare ones keep the system's text.
QString SocketReason(const QAbstractSocket& socket)
{
    // ConnectSocket uses NoAnswerIn for its own time-out instead of the text here.
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("conexão recusada");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("o servidor fechou a conexão");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("servidor não encontrado");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("tempo esgotado");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("falha de rede");
    default:
        return socket.errorString();
    }
}

QString Duration(int milliseconds)
{
    // 30000 gives "30 s", 2500 gives "2500 ms", and 0 gives "0 s".
    if (milliseconds % 1000 == 0)
        return QStringLiteral("%1 s").arg(milliseconds / 1000);
    return QStringLiteral("%1 ms").arg(milliseconds);
}

QString NoAnswerIn(int milliseconds)
{
    return QStringLiteral("sem resposta em ") + Duration(milliseconds);
}

} // namespace

Connection::Connection()
    : FHostName(core::CurrentSettings().AppServerHost()),
      FPort(core::CurrentSettings().AppServerPort())
{
    // FTimeout keeps its default unless the setting parses to a positive integer; "abc" or 0 is
    // ignored.
    bool ok = false;
    const int timeout =
        core::CurrentSettings().Value(QStringLiteral("AppServer/TimeoutMs")).toInt(&ok);
    if (ok && timeout > 0)
        FTimeout = timeout;
}

Connection::~Connection()
{
    // The socket is dropped before the late answers are deleted.
    DropSocket();
    // A QPointer is null when its LateAnswer was already deleted, and deleting null does nothing.
    for (const QPointer<LateAnswer>& late : FLateAnswers)
        delete late.data();
}

void Connection::Open()
{
    // A live socket is left alone, so the session is not resumed a second time.
    if (Connected())
        return;
    ConnectSocket();
    // FActive is set before the resume, so when the resume throws the connection stays active and
    // the next Call tries to reconnect.
    FActive = true;
    if (!FSessionToken.isEmpty()) {
        try {
            Exchange(QString::fromLatin1(wire::ResumeMethod), QJsonArray{FSessionToken});
        } catch (const EConnectionError& e) {
            // Only the resume went out: the caller's own call never did.
            throw e.BeforeSending();
        } catch (const ERemoteError& e) {
            // An expired session is not a failure of the connection: the server
            // will refuse the next method until the user logs in again.
            if (e.Code() != ErrorCode::SessionUnknown)
                throw;
            // Without the token the next Open skips the resume.
            FSessionToken.clear();
        }
    }
}

void Connection::Close()
{
    // Once inactive, Call refuses every method until Open runs again.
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
            QStringLiteral("A conexão com o servidor de aplicação não está aberta"),
            QStringLiteral("a conexão não está aberta"));
    if (Connected()) {
        // Notice a close that happened between calls (a server restart), so
        // that this call goes out on a new connection instead of failing.
        FSocket->waitForReadyRead(0);
        if (FSocket->bytesAvailable() > 0)
            DropSocket(); // nothing may arrive unasked: the stream is out of step
    }
    // Open reconnects here and resumes the session if a token is held.
    if (!Connected())
        Open();
    return Exchange(method, params, texts);
}

MethodSignature Connection::Describe(const QString& method)
{
    // The answer must look like {"params":[{"name":…,"type":…}],"result":…}; any other shape
    // raises EProtocolError.
    const QJsonValue answer = Call(QString::fromLatin1(wire::DescribeMethod), QJsonArray{method});
    const QJsonObject o = answer.toObject();
    MethodSignature sig;
    sig.method = method;
    const QJsonValue inputs = o.value(QStringLiteral("params"));
    // Checked after reading, because toObject() of a non-object is an empty object and would
    // otherwise pass silently.
    if (!answer.isObject() || !inputs.isArray())
        throw EProtocolError(
            QStringLiteral("O servidor de aplicação descreveu %1 de forma inválida").arg(method));
    for (const QJsonValue& p : inputs.toArray()) {
        const QJsonObject po = p.toObject();
        if (!po.value(QStringLiteral("name")).isString() ||
            !po.value(QStringLiteral("type")).isString())
            throw EProtocolError(
                QStringLiteral("O servidor de aplicação descreveu %1 de forma inválida")
                    .arg(method));
        sig.inputs.append(
            ParamInfo{po.value(QStringLiteral("name")).toString(),
                      ParamTypeFromName(po.value(QStringLiteral("type")).toString())});
    }
    const QJsonValue result = o.value(QStringLiteral("result"));
    // A missing or null result leaves sig.result at its default, meaning the method returns
    // nothing.
    if (result.isString())
        sig.result = ParamTypeFromName(result.toString());
    else if (!result.isNull() && !result.isUndefined())
        throw EProtocolError(
            QStringLiteral("O servidor de aplicação descreveu %1 de forma inválida").arg(method));
    return sig;
}

void Connection::ConnectSocket()
{
    // Any previous socket is aborted first, so only one socket belongs to the connection at a
    // time.
    DropSocket();
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(FHostName, static_cast<quint16>(FPort));
    if (!socket->waitForConnected(FTimeout)) {
        const bool timedOut = socket->error() == QAbstractSocket::SocketTimeoutError;
        const QString why = timedOut ? NoAnswerIn(FTimeout) : SocketReason(*socket);
        const QString where = QStringLiteral("%1:%2").arg(FHostName).arg(FPort);
        // The arguments are the long message, a short reason, nothing sent (false), and whether it
        // was a time-out.
        throw EConnectionError(
            QStringLiteral("Não foi possível conectar ao servidor de aplicação em %1: %2")
                .arg(where, why),
            timedOut ? QStringLiteral("%1 sem resposta em %2").arg(where, Duration(FTimeout))
                     : QStringLiteral("%1 em %2").arg(why, where),
            false, timedOut);
    }
    // Turns off Nagle's delay so that small request frames leave at once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    FSocket = std::move(socket);
}

void Connection::WaitForLateAnswer(qint64 id, const QString& method, const QByteArray& buffered)
{
    // A few calls at most wait at once; the oldest gives way.
    constexpr qsizetype kMaxLateAnswers = 4;
    // Removes entries whose LateAnswer has already deleted itself.
    FLateAnswers.removeAll(nullptr);
    // With four waiting, the oldest is deleted before the new one is added, so at most four
    // remain.
    while (FLateAnswers.size() >= kMaxLateAnswers)
        delete FLateAnswers.takeFirst().data();
    // The socket moves to the LateAnswer; FSocket is left empty, so the next Call connects again.
    FLateAnswers.append(new LateAnswer(std::move(FSocket), buffered, id, method, OnLateAnswer));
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
    // Every exchange takes a new id, including resumes and descriptions.
    const qint64 id = FNextId++;
    const QByteArray frame = wire::EncodeRequestFrame(id, method, params, texts);
    // failed only builds the exception; lost drops the socket first, because that stream can no
    // longer be trusted.
    const auto failed = [&](const QString& why, bool sent, bool timedOut) {
        return EConnectionError(
            QStringLiteral("A conexão com o servidor de aplicação caiu durante %1: %2")
                .arg(method, why),
            why, sent, timedOut);
    };
    const auto lost = [&](const QString& why, bool sent) {
        DropSocket();
        return failed(why, sent, false);
    };
    // The frame size less its 4-byte header is compared with the limit; nothing was written yet,
    // so the socket stays open.
    if (frame.size() - 4 > static_cast<qsizetype>(wire::MaxFrameSize))
        throw ERemoteError(
            QStringLiteral("A chamada %1 é grande demais para ser enviada").arg(method),
            ErrorCode::FrameTooLarge);

    const qint64 written = FSocket->write(frame);
    // sent is true when part of the frame went out, since the server may then have seen the call.
    if (written != frame.size())
        throw lost(SocketReason(*FSocket), written > 0);
    QByteArray buffer;
    // Silence after the request left: the server may be stopped, and may
    // still run the call and answer it later, on this socket.
    const auto silent = [&]() {
        WaitForLateAnswer(id, method, buffer);
        return failed(NoAnswerIn(FTimeout), true, true);
    };
    while (FSocket->bytesToWrite() > 0) {
        if (!FSocket->waitForBytesWritten(FTimeout)) {
            // A socket that is still connected but has not flushed in time is treated as a silent
            // server.
            if (FSocket->state() == QAbstractSocket::ConnectedState)
                throw silent();
            throw lost(SocketReason(*FSocket), true);
        }
    }

    QByteArray payload;
    // Reads until wire::TakeFrame reports a complete payload in buffer.
    for (;;) {
        quint32 announced = 0;
        const auto status = wire::TakeFrame(buffer, payload, &announced);
        if (status == wire::FrameStatus::Complete)
            break;
        if (status == wire::FrameStatus::TooLarge) {
            // The socket is dropped so that the unread rest of the oversized frame cannot be taken
            // for a later answer.
            DropSocket();
            throw EProtocolError(QStringLiteral("A resposta de %1 é grande demais (%2 bytes)")
                                     .arg(method)
                                     .arg(announced));
        }
        // Waits only when nothing unread is left on the socket.
        if (FSocket->bytesAvailable() == 0 && !FSocket->waitForReadyRead(FTimeout)) {
            if (FSocket->state() == QAbstractSocket::ConnectedState)
                // A late answer must not be taken for the next call's: it is
                // awaited on this socket, and the next call takes a new one.
                throw silent();
            throw lost(QStringLiteral("o servidor fechou a conexão"), true);
        }
        buffer.append(FSocket->readAll());
    }
    // Any bytes after the frame belong to nobody: the server answers one call at a time.
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject()) {
        DropSocket();
        throw EProtocolError(QStringLiteral("A resposta de %1 não é JSON-RPC").arg(method));
    }
    const QJsonObject answer = doc.object();
    const QJsonValue error = answer.value(QStringLiteral("error"));
    const QJsonValue answerId = answer.value(QStringLiteral("id"));
    if (error.isObject() && answerId.isNull()) {
        // The server could not tell which call this was (it refused the frame itself).
        const int code =
            error.toObject().value(QStringLiteral("code")).toInt(ErrorCode::ServerError);
        // A refused frame leaves the stream out of step, so the socket is dropped; other id-less
        // errors keep it.
        if (code == ErrorCode::FrameTooLarge)
            DropSocket();
        throw ERemoteError(ErrorMessageOf(error.toObject()), code);
    }
    // A missing or non-integer id reads as -1.
    if (answerId.toInteger(-1) != id) {
        DropSocket();
        throw EProtocolError(
            QStringLiteral("A resposta de %1 pertence a outra chamada").arg(method));
    }
    const QJsonValue session = answer.value(QStringLiteral("session"));
    // A string replaces the token, null clears it, and an absent field keeps it, so a plain answer
    // does not end the session.
    if (session.isString())
        FSessionToken = session.toString();
    else if (session.isNull())
        FSessionToken.clear();
    // An error with the right id leaves the stream in step, so the socket is kept for the next
    // call.
    if (error.isObject()) {
        const QJsonObject e = error.toObject();
        throw ERemoteError(ErrorMessageOf(e),
                           e.value(QStringLiteral("code")).toInt(ErrorCode::ServerError));
    }
    // An answer with neither result nor error means the stream is out of step, so the socket is
    // dropped.
    if (!answer.contains(QStringLiteral("result"))) {
        DropSocket();
        throw EProtocolError(
            QStringLiteral("A resposta de %1 não tem resultado nem erro").arg(method));
    }
    return answer.value(QStringLiteral("result"));
}

} // namespace remote
