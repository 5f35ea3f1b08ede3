#pragma once

// A scripted WMS for tests that need a service answering on demand.

#include "support/HttpServer.h"
#include "support/Images.h"

#include <QList>
#include <QString>
#include <mutex>
#include <optional>

namespace support {

// A WMS on the tests' HTTP server: the capabilities text for GetCapabilities
// requests, a legend for GetLegendGraphic, the feature-info reply once a test
// sets one for GetFeatureInfo, and a reply a test sets (a PNG at first) for
// everything else.
class ScriptedWmsService
{
public:
    explicit ScriptedWmsService(QString _caps = QString())
        : caps(std::move(_caps)),
          server([this](const support::HttpRequest& _r) { return Answer(_r); })
    {
    }
    support::HttpReply Answer(const support::HttpRequest& _r)
    {
        std::lock_guard lock(mutex);
        if (_r.Target.contains("GetCapabilities")) {
            support::HttpReply reply;
            reply.Body = caps.toUtf8();
            reply.Headers = {{"Content-Type", "text/xml"}};
            return reply;
        }
        if (_r.Target.contains("GetLegendGraphic"))
            return legend;
        if (info && _r.Target.contains("REQUEST=GetFeatureInfo"))
            return *info;
        return other;
    }
    void SetOther(const support::HttpReply& _reply)
    {
        std::lock_guard lock(mutex);
        other = _reply;
    }
    void SetInfo(const support::HttpReply& _reply)
    {
        std::lock_guard lock(mutex);
        info = _reply;
    }
    void SetCaps(const QString& _caps)
    {
        std::lock_guard lock(mutex);
        caps = _caps;
    }
    QString Url(const QString& _path) const { return server.Url(_path); }
    QList<QByteArray> Targets() const { return server.Targets(); }
    // Targets that are not capabilities or legend requests.
    QList<QByteArray> Requests(const QByteArray& _kind) const
    {
        QList<QByteArray> out;
        for (const QByteArray& t : server.Targets())
            if (t.contains("REQUEST=" + _kind))
                out.append(t);
        return out;
    }

    std::mutex mutex;
    QString caps;
    support::HttpReply other{
        200, support::Png(4, 4, qRgb(1, 2, 3)), -1, {}, {{"Content-Type", "image/png"}}};
    std::optional<support::HttpReply> info;
    support::HttpReply legend{
        200, support::Png(3, 2, qRgb(9, 9, 9)), -1, {}, {{"Content-Type", "image/png"}}};
    support::HttpServer server;
};

} // namespace support
