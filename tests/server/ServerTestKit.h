#pragma once

// Small helpers for the server tests: raw JSON-RPC calls, raw frames and raw
// HTTP requests against a running fpcserver.

#include "core/Base64.h"
#include "remote/Connection.h"
#include "remote/RemoteError.h"
#include "remote/Wire.h"
#include "support/Images.h"
#include "support/ServerProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace kit {

inline QByteArray Png(QRgb colour = qRgb(10, 120, 200), int w = 16, int h = 9)
{
    return support::Png(w, h, colour);
}

inline std::unique_ptr<remote::Connection> Connect(const support::ServerProcess& server)
{
    auto c = std::make_unique<remote::Connection>();
    c->SetHostName(server.Host());
    c->SetPort(server.Port());
    c->SetTimeout(20000);
    c->Open();
    return c;
}

inline QJsonValue Call(remote::Connection& c, const char* method, const QJsonArray& params)
{
    return c.Call(QStringLiteral("TServerMethods2.") + QLatin1String(method), params);
}

// The error code a call raises, or nullopt when it succeeds.
inline std::optional<int> ErrorOf(remote::Connection& c, const char* method,
                                  const QJsonArray& params, QString* message = nullptr)
{
    try {
        Call(c, method, params);
        return std::nullopt;
    } catch (const remote::ERemoteError& e) {
        if (message)
            *message = e.Message();
        return e.Code();
    }
}

inline int Login(remote::Connection& c, const support::SeedUser& u)
{
    const auto list = TFDJSONDataSets::FromJson(Call(c, "Login", {u.name, u.password}).toObject());
    return list.Item(0).rows.size() == 1 ? list.Item(0).rows[0][0].toInt() : 0;
}

inline QJsonArray UploadArgs(const QString& projeto, int id, int lote, int user, int projId,
                             const QString& b64)
{
    return {projeto, id, lote, user, projId, qint64(b64.toUtf8().size()), b64};
}

// Ids of the cut images of a parcel.
inline QList<int> ImageIds(remote::Connection& c, const QString& projeto, int lote)
{
    const auto list = TFDJSONDataSets::FromJson(
        Call(c, "RetornarListaImagensCortadas", {projeto, lote}).toObject());
    QList<int> ids;
    for (const auto& row : list.Item(0).rows)
        ids << row[0].toInt();
    return ids;
}

inline QByteArray ImageBytes(remote::Connection& c, const QString& projeto, int id)
{
    return core::DecodeBase64(Call(c, "RetornarImagemCortada", {projeto, id}).toString());
}

// A socket that speaks frames by hand, for what the transport would never send.
class RawClient
{
public:
    // From a loopback address of its own when `from` is given (127.0.0.2, ...).
    explicit RawClient(int port, const QString& from = QString())
    {
        if (!from.isEmpty()) {
            EXPECT_TRUE(FSocket.bind(QHostAddress(from)));
        }
        FSocket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
        EXPECT_TRUE(FSocket.waitForConnected(10000));
    }
    void SendRaw(const QByteArray& bytes)
    {
        FSocket.write(bytes);
        while (FSocket.bytesToWrite() > 0 && FSocket.waitForBytesWritten(10000)) {
        }
    }
    void SendFrame(const QByteArray& payload) { SendRaw(remote::wire::EncodeFrame(payload)); }
    // The next answer, or an empty object when the server closed the connection
    // (or sent nothing for timeoutMs).
    QJsonObject Answer(int timeoutMs = 10000)
    {
        QByteArray payload;
        for (;;) {
            if (remote::wire::TakeFrame(FBuffer, payload) == remote::wire::FrameStatus::Complete)
                return QJsonDocument::fromJson(payload).object();
            if (FSocket.bytesAvailable() == 0 && !FSocket.waitForReadyRead(timeoutMs))
                return {};
            FBuffer.append(FSocket.readAll());
        }
    }
    // Hangs up as a client that has sent all it meant to.
    void Close() { FSocket.disconnectFromHost(); }
    bool ClosedByPeer()
    {
        if (FSocket.state() == QAbstractSocket::UnconnectedState)
            return true;
        return FSocket.waitForDisconnected(10000);
    }

private:
    QTcpSocket FSocket;
    QByteArray FBuffer;
};

struct HttpReply
{
    int status = 0;
    QByteArray headers;
    QByteArray body;
};

// One HTTP request with the target exactly as given (no normalisation).
inline HttpReply HttpRequest(int port, const QByteArray& method, const QByteArray& target)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    EXPECT_TRUE(s.waitForConnected(10000));
    s.write(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n");
    s.waitForBytesWritten(10000);
    QByteArray all;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(10000))
        all += s.readAll();
    all += s.readAll();
    HttpReply r;
    const qsizetype end = all.indexOf("\r\n\r\n");
    if (end < 0)
        return r;
    r.headers = all.left(end);
    r.body = all.mid(end + 4);
    const QList<QByteArray> first = r.headers.left(r.headers.indexOf("\r\n")).split(' ');
    r.status = first.size() > 1 ? first[1].toInt() : 0;
    return r;
}

} // namespace kit
