#pragma once

// Web fetch of the GIS pack (libcurl): one blocking request, with the pack's
// process-wide proxy settings, a busy callback that can stop the transfer, and
// compressed bodies (gzip, zlib, zip) unpacked by their content.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace core {
class TStream;
}

/// The answer of a fetch.
struct TGIS_HttpResponse
{
    /// The HTTP status; 0 for an empty address (nothing sent); 1 a failure without
    /// status (a body larger than allowed, a damaged compressed body, a file that
    /// cannot be read); 2 an error of the HTTP client itself (refused connection,
    /// unknown host, time-out, a transfer stopped by the busy callback); 3 a body
    /// shorter than its announced length. A local file answers 200 or 404.
    int Status = 0;
    /// Bytes of the body as delivered (after unpacking).
    qint64 ContentLength = 0;
    /// MIME type as the server sent it ("image/png; mode=24bit"); empty when none.
    QString ContentType;
    /// The "Expires" header; invalid when absent.
    QDateTime ContentExpires;
    /// The body at position 0 (unpacked); null when nothing was sent or the caller
    /// gave its own target stream. Owned by whoever receives the answer.
    std::unique_ptr<core::TStream> Stream;
    /// The answer's header lines (CR LF separated), without the status line.
    QString Headers;
    /// Status 1 because the body (or its unpacked content) passed the most bytes
    /// allowed; the transfer stopped there.
    bool TooLarge = false;
    /// Status 2 because the busy callback asked to stop: the caller gave up on
    /// the answer, the server did not fail.
    bool Stopped = false;
};

/// Called while a transfer runs: bytes so far and bytes expected (0 when unknown);
/// setting abort stops the transfer (status 2).
using TGIS_HttpBusyEvent = std::function<void(qint64 _pos, qint64 _end, bool& _abort)>;

/// Process-wide proxy settings. An empty server means no proxy (the environment's
/// proxy variables are ignored too, so the pack's settings alone decide).
struct TGIS_ProxySettings
{
    QString Server; ///< host name or address (a "scheme://" prefix is allowed)
    int Port = 0;   ///< 0: the scheme's default
    QString User;
    QString Password;
    QString Domain;
    /// Hosts that never use the proxy (exact names, or ".suffix" for a domain);
    /// "localhost" and "127.0.0.1" are added by the fetch itself.
    QStringList Bypass;
};

class TGIS_WebUtils
{
public:
    /// Fetches an address. An empty address sends nothing (status 0). An address
    /// without "://" is read as a local file (200 with its content, 404 when it does
    /// not exist). Otherwise the body is fetched (http, https, ftp; redirects
    /// followed within those schemes) into a new memory stream, or written to
    /// _strm when given, and unpacked when it starts with the bytes of gzip
    /// (1F 8B), zlib (78 01, 78 5E, 78 9C, 78 DA) or zip (50 4B 03 04: the first
    /// entry). _cache false asks caches not to answer. _timeout in milliseconds (0:
    /// none). _user and _pass go as HTTP basic credentials, never into messages,
    /// logs or Headers. _maxBytes > 0 lowers MaxBodySize for this fetch. Never
    /// raises for a failed transfer: Status tells.
    static TGIS_HttpResponse HttpFetch(const QString& _url, core::TStream* _strm,
                                       const TGIS_HttpBusyEvent& _onBusy, bool _cache, int _timeout,
                                       const QString& _agent, const QString& _referer,
                                       const QString& _user, const QString& _pass,
                                       qint64 _maxBytes = 0);

    static TGIS_ProxySettings ProxySettings();
    static void SetProxySettings(const TGIS_ProxySettings& _settings);

    /// The most bytes one answer may hold after unpacking; larger answers fail with
    /// status 1. Default 512 MiB; the global setting "TGIS_WebUtils.MaxBodySize"
    /// (bytes) overrides the default when this was not set.
    static qint64 MaxBodySize();
    static void SetMaxBodySize(qint64 _bytes);
};

/// Unpacks a gzip, zlib or zip body (detected by content); other data is returned
/// unchanged. Raises core::EInOutError for damaged data or when the result would
/// exceed _limit bytes.
QByteArray GisUnpackBody(const QByteArray& _data, qint64 _limit);

/// The pack's default user agent "Mozilla/4.0+(%s+%d.%d;+%s;+%s)" filled with the
/// operating system's name, its major and minor version, the processor
/// architecture and the product word (such as "gisWP").
QString GisUserAgent(const QString& _product);
