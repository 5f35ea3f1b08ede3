#pragma once

// Client end of the application server's remote methods: one blocking TCP
// connection that carries JSON-RPC calls in length-prefixed frames. It keeps
// the session token the server issues at Login and presents it again when it
// has to reconnect after a dropped connection.

#include "remote/ServerMethodCommand.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QTcpSocket;

namespace remote {

class LateAnswer;

class Connection
{
public:
    // Host and port start from core::Settings (application server host and port).
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    QString HostName() const { return FHostName; }
    void SetHostName(const QString& host) { FHostName = host; }
    int Port() const { return FPort; }
    void SetPort(int port) { FPort = port; }
    // Milliseconds to wait for a connect, a write or an answer (default 30000).
    int Timeout() const { return FTimeout; }
    void SetTimeout(int milliseconds) { FTimeout = milliseconds; }
    // Kept for the client's configuration; the transport has no context path or filters.
    QString CommunicationProtocol() const { return FCommunicationProtocol; }
    void SetCommunicationProtocol(const QString& value) { FCommunicationProtocol = value; }
    QString DatasnapContext() const { return FDatasnapContext; }
    void SetDatasnapContext(const QString& value) { FDatasnapContext = value; }
    QString Filters() const { return FFilters; }
    void SetFilters(const QString& value) { FFilters = value; }

    // Connects; raises EConnectionError when the server cannot be reached
    // (the connection stays closed and a later Open tries again). Resumes the
    // session when a token is held.
    void Open();
    // Disconnects; the session token is kept so a later Open resumes it.
    void Close();
    // True while the socket is connected (a dropped connection reads False).
    bool Connected() const;
    // True from a successful Open until Close: calls reconnect by themselves then.
    bool Active() const { return FActive; }

    // Token of the session the server issued at the last successful Login (empty when none).
    QString SessionToken() const { return FSessionToken; }
    void ClearSession() { FSessionToken.clear(); }

    // One call: sends the method with its positional parameters and returns the
    // result. Reconnects first when the connection was open and dropped between
    // calls; a connection lost while a call waits raises EConnectionError and the
    // call is not repeated (it may have run: see EConnectionError::RequestSent).
    // A call that times out after its request left keeps waiting for its answer
    // in the event loop, on its own socket, and reports it to OnLateAnswer.
    // A JSON-RPC error answer raises ERemoteError with the server's message.
    QJsonValue Call(const QString& method, const QJsonArray& params);
    // The same, with text parameters kept apart (null in `params`): long
    // texts travel after the JSON part of the frame, never copied into JSON.
    QJsonValue Call(const QString& method, const QJsonArray& params,
                    const QMap<int, QString>& texts);

    // The server's description of a method's parameters (used by Prepare).
    MethodSignature Describe(const QString& method);

    // The answer of a timed-out call came after all (`answered`), or its
    // socket closed without one. Runs from the event loop.
    std::function<void(const QString& method, bool answered)> OnLateAnswer;

private:
    void ConnectSocket();
    void DropSocket();
    void WaitForLateAnswer(qint64 id, const QString& method, const QByteArray& buffered);
    QJsonValue Exchange(const QString& method, const QJsonArray& params,
                        const QMap<int, QString>& texts = {});

    QString FHostName;
    int FPort;
    int FTimeout = 30000;
    QString FCommunicationProtocol = QStringLiteral("tcp/ip");
    QString FDatasnapContext = QStringLiteral("datasnap/");
    QString FFilters = QStringLiteral("{}");
    std::unique_ptr<QTcpSocket> FSocket;
    bool FActive = false;
    QString FSessionToken;
    qint64 FNextId = 1;
    QList<QPointer<LateAnswer>> FLateAnswers;
};

} // namespace remote
