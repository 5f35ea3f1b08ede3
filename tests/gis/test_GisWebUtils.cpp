/*
 * Runs TGIS_WebUtils::HttpFetch against a local HttpServer whose Route picks each answer by the
 * request target, and checks the status, body, headers and request it produces for plain,
 * compressed, truncated, stalled, refused, proxied, oversized and local-file fetches. Statuses 1,
 * 2 and 3 mark a body over the size limit, a client-side failure and a short body. The proxy and
 * the body-size limit are process-wide settings, so the fixture puts both back after every test.
 * GisUnpackBody and GisUserAgent are also tested directly, without a server.
 */
#include "GisTestApp.h"
#include "core/Base64.h"
#include "core/Exceptions.h"
#include "core/Streams.h"
#include "gis/GisWebUtils.h"
#include "support/HttpServer.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zlib.h>

using support::HttpReply;
using support::HttpRequest;
using support::HttpServer;

namespace {

// Reads the whole body from the response stream, or gives an empty array when the fetch made no
// stream.
QByteArray Body(const TGIS_HttpResponse& r)
{
    if (!r.Stream)
        return QByteArray();
    // Rewinds first, so the result does not depend on where the fetch left the stream. That is why
    // StatusAndBodyByAnswer checks the position before calling this.
    r.Stream->SetPosition(0);
    return r.Stream->ReadAll();
}

TGIS_HttpResponse Fetch(const QString& url, int timeout = 5000, const QString& user = QString(),
                        const QString& pass = QString())
{
    // No target stream and no busy callback, with the cache flag set. The fixed agent "agent/1" is
    // what ContentTypeExpiresAndHeaders expects to see at the server.
    return TGIS_WebUtils::HttpFetch(url, nullptr, nullptr, true, timeout, QStringLiteral("agent/1"),
                                    QString(), user, pass);
}

class HttpFetchTest : public ::testing::Test
{
protected:
    void SetUp() override { gistest::App(); }
    // Undoes the process-wide settings so that a proxy or limit set by one test cannot reach the
    // next. A limit of 0 lifts the bound, as UnpackedSizeIsBounded shows.
    void TearDown() override
    {
        TGIS_WebUtils::SetProxySettings({});
        TGIS_WebUtils::SetMaxBodySize(0);
    }
};

const QByteArray kText = "The quick brown fox jumps over the lazy dog. 0123456789";

HttpReply Route(const HttpRequest& r)
{
    HttpReply a;
    const QByteArray path = r.Target;
    if (path == "/ok") {
        a.Headers = {{"Content-Type", "text/plain; charset=utf-8"},
                     {"Expires", "Wed, 21 Oct 2026 07:28:00 GMT"}};
        a.Body = kText;
    } else if (path == "/gzip") {
        a.Headers = {{"Content-Type", "application/json"}};
        a.Body = support::Compress(kText, true);
    } else if (path == "/zlib") {
        a.Body = support::Compress(kText, false);
    } else if (path == "/zip") {
        a.Body = support::StoredZip("data.json", kText);
    } else if (path == "/bomb") {
        // Four MiB of zeros packs to very little, so only the unpacked size can go over the limit.
        a.Body = support::Compress(QByteArray(4 * 1024 * 1024, '\0'), true);
    } else if (path == "/short") {
        a.Body = "0123456789";
        // Announces more bytes than are sent, so the client sees the transfer end early.
        a.AnnouncedLength = 100;
    } else if (path == "/slow") {
        a.Silent = true;
    } else if (path == "/stall") {
        a.Body = QByteArray(1000, 'x');
        a.AnnouncedLength = 100000;
        a.HoldAfter = 1000; // never released: the transfer does not end
    } else if (path == "/secure") {
        const QByteArray expected = "Basic " + QByteArray("joe:s3cr3t").toBase64();
        if (r.Headers.value("authorization") == expected) {
            a.Body = "welcome";
        } else {
            a.Status = 401;
            a.Reason = "Unauthorized";
            a.Headers = {{"WWW-Authenticate", "Basic realm=\"maps\""}};
            a.Body = "denied";
        }
    } else if (path.startsWith("http://")) {
        // Through a proxy the full address arrives as the target.
        a.Body = "proxied " + path;
    } else {
        a.Status = 404;
        a.Reason = "Not Found";
        a.Body = "missing";
    }
    return a;
}

} // namespace

TEST_F(HttpFetchTest, StatusAndBodyByAnswer)
{
    HttpServer server(Route);
    struct Case
    {
        const char* Path;
        int Status;
        QByteArray Body;
    };
    // A 404 or 401 still carries its body. "/short" keeps the ten bytes that arrived but reports
    // status 3.
    const Case cases[] = {
        {"/ok", 200, kText},
        {"/nothing-here", 404, "missing"},
        {"/secure", 401, "denied"},
        // Compressed bodies are recognised by their first bytes, not by headers.
        {"/gzip", 200, kText},
        {"/zlib", 200, kText},
        {"/zip", 200, kText},
        {"/short", 3, "0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        TGIS_HttpResponse r = Fetch(server.Url(QLatin1String(c.Path)));
        EXPECT_EQ(r.Status, c.Status);
        ASSERT_TRUE(r.Stream);
        EXPECT_EQ(r.Stream->Position(), 0);
        EXPECT_EQ(Body(r), c.Body);
    }
}

TEST_F(HttpFetchTest, ContentTypeExpiresAndHeaders)
{
    HttpServer server(Route);
    TGIS_HttpResponse r = Fetch(server.Url(QStringLiteral("/ok")));
    EXPECT_EQ(r.ContentType, QStringLiteral("text/plain; charset=utf-8"));
    // ContentLength matches the bytes of the body.
    EXPECT_EQ(r.ContentLength, kText.size());
    EXPECT_EQ(r.ContentExpires, QDateTime(QDate(2026, 10, 21), QTime(7, 28), Qt::UTC));
    EXPECT_TRUE(r.Headers.contains(QStringLiteral("Content-Type: text/plain")));
    // Headers holds the header lines only, without the status line.
    EXPECT_FALSE(r.Headers.startsWith(QStringLiteral("HTTP/")));
    ASSERT_EQ(server.Requests().size(), 1);
    EXPECT_EQ(server.Requests().front().Headers.value("user-agent"), QByteArray("agent/1"));
}

TEST_F(HttpFetchTest, CredentialsGoAsBasicAuthAndStayOutOfTheAnswer)
{
    HttpServer server(Route);
    TGIS_HttpResponse r = Fetch(server.Url(QStringLiteral("/secure")), 5000, QStringLiteral("joe"),
                                QStringLiteral("s3cr3t"));
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(Body(r), QByteArray("welcome"));
    // Neither the password nor its Base64 form is echoed into the header text handed back to the
    // caller.
    EXPECT_FALSE(r.Headers.contains(QStringLiteral("s3cr3t")));
    EXPECT_FALSE(r.Headers.contains(QString::fromLatin1(QByteArray("joe:s3cr3t").toBase64())));
    // The password never travels in the address.
    for (const HttpRequest& q : server.Requests())
        EXPECT_FALSE(q.Target.contains("s3cr3t"));
}

TEST_F(HttpFetchTest, ClientErrorsGiveStatusTwo)
{
    HttpServer server(Route);
    // A time-out of the client itself (the server never answers).
    TGIS_HttpResponse slow = Fetch(server.Url(QStringLiteral("/slow")), 300);
    EXPECT_EQ(slow.Status, 2);
    EXPECT_TRUE(slow.Stream); // an empty body, so callers can tell the time-out

    // A refused connection: a port that was free a moment ago.
    quint16 closedPort = 0;
    {
        // The probe stops listening when it leaves this scope, so the port it was given is most
        // likely closed for the fetch below.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    TGIS_HttpResponse refused =
        Fetch(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort), 2000);
    EXPECT_EQ(refused.Status, 2);
}

TEST_F(HttpFetchTest, BusyCallbackStopsTheTransfer)
{
    HttpServer server(Route);
    int calls = 0;
    qint64 seen = 0;
    // Asks to abort once any bytes have arrived; pos is what has been received so far.
    TGIS_HttpBusyEvent busy = [&](qint64 pos, qint64, bool& abort) {
        ++calls;
        seen = std::max(seen, pos);
        if (pos > 0)
            abort = true;
    };
    TGIS_HttpResponse r =
        TGIS_WebUtils::HttpFetch(server.Url(QStringLiteral("/stall")), nullptr, busy, true, 0,
                                 QString(), QString(), QString(), QString());
    EXPECT_EQ(r.Status, 2);
    EXPECT_GT(calls, 0);
    EXPECT_GT(seen, 0);
}

TEST_F(HttpFetchTest, WhatTheBusyCallbackThrowsPassesOn)
{
    HttpServer server(Route);
    TGIS_HttpBusyEvent busy = [](qint64, qint64, bool&) { core::Abort(); };
    EXPECT_THROW(TGIS_WebUtils::HttpFetch(server.Url(QStringLiteral("/stall")), nullptr, busy, true,
                                          0, QString(), QString(), QString(), QString()),
                 core::EAbort);
    // A fetch right after the exception still succeeds, so the thrown exception leaves no state
    // that spoils later fetches.
    TGIS_HttpResponse after = Fetch(server.Url(QStringLiteral("/ok")));
    EXPECT_EQ(after.Status, 200);
    EXPECT_EQ(Body(after), kText);
}

TEST_F(HttpFetchTest, ProcessWideProxyCarriesTheRequest)
{
    HttpServer proxy(Route);
    TGIS_ProxySettings settings;
    settings.Server = QStringLiteral("127.0.0.1");
    settings.Port = proxy.Port();
    TGIS_WebUtils::SetProxySettings(settings);
    // The host cannot resolve, so the 200 and the echoed full address can only come from the
    // proxy.
    TGIS_HttpResponse r = Fetch(QStringLiteral("http://maps.fpc.invalid/layer?x=1"));
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(Body(r), QByteArray("proxied http://maps.fpc.invalid/layer?x=1"));
    // Local addresses do not go through the proxy.
    HttpServer direct(Route);
    TGIS_HttpResponse local = Fetch(direct.Url(QStringLiteral("/ok")));
    EXPECT_EQ(Body(local), kText);
    // One request at the proxy: the local fetch above went straight to its server.
    EXPECT_EQ(proxy.Requests().size(), 1);
}

TEST_F(HttpFetchTest, UnpackedSizeIsBounded)
{
    HttpServer server(Route);
    TGIS_WebUtils::SetMaxBodySize(64 * 1024);
    TGIS_HttpResponse r = Fetch(server.Url(QStringLiteral("/bomb")));
    // Past the limit the body is dropped entirely and the status is 1, not a truncated 200.
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(Body(r).size(), 0);
    TGIS_WebUtils::SetMaxBodySize(0);
    TGIS_HttpResponse whole = Fetch(server.Url(QStringLiteral("/bomb")));
    EXPECT_EQ(whole.Status, 200);
    EXPECT_EQ(Body(whole).size(), 4 * 1024 * 1024);
}

TEST_F(HttpFetchTest, EmptyAddressAndLocalFiles)
{
    // An empty address gives status 0 and no stream at all, unlike the time-out, which leaves an
    // empty stream.
    TGIS_HttpResponse none = Fetch(QString());
    EXPECT_EQ(none.Status, 0);
    EXPECT_FALSE(none.Stream);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("answer.json"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"a\":1}");
    }
    // A plain path is read as a local file, with 200 when it exists and 404 when it does not.
    TGIS_HttpResponse file = Fetch(path);
    EXPECT_EQ(file.Status, 200);
    EXPECT_EQ(Body(file), QByteArray("{\"a\":1}"));
    TGIS_HttpResponse missing = Fetch(dir.filePath(QStringLiteral("none.json")));
    EXPECT_EQ(missing.Status, 404);
}

TEST_F(HttpFetchTest, TargetStreamReceivesTheBody)
{
    HttpServer server(Route);
    core::TMemoryStream target;
    // With a target stream the unpacked body goes there and the response gets no stream of its
    // own.
    TGIS_HttpResponse r =
        TGIS_WebUtils::HttpFetch(server.Url(QStringLiteral("/gzip")), &target, nullptr, false, 5000,
                                 QString(), QString(), QString(), QString());
    EXPECT_EQ(r.Status, 200);
    EXPECT_FALSE(r.Stream);
    EXPECT_EQ(target.Data(), kText);
    // Without the cache flag caches are asked not to answer.
    EXPECT_EQ(server.Requests().front().Headers.value("cache-control"), QByteArray("no-cache"));
}

TEST(GisUnpackBody, DamagedAndPlainData)
{
    // Data that is neither gzip, zlib nor zip passes through unchanged.
    EXPECT_EQ(GisUnpackBody("plain text", 1000), QByteArray("plain text"));
    QByteArray gz = support::Compress(kText, true);
    // Half a gzip stream is an error, not a partial body.
    EXPECT_THROW(GisUnpackBody(gz.left(gz.size() / 2), 1000), core::EInOutError);
    QByteArray zip = support::StoredZip("a", kText);
    zip[40] = char(zip[40] ^ 0x55); // damage the stored data: CRC no longer matches
    EXPECT_THROW(GisUnpackBody(zip, 1000), core::EInOutError);
}

// zlib's header names the level band: 78 01 (0, 1), 78 5E (2 to 5), 78 9C (6), 78 DA (7 to 9).
TEST(GisUnpackBody, ZlibOfEveryLevel)
{
    for (int level = 0; level <= 9; ++level) {
        // compressBound gives the worst-case output size; compress2 writes the real size back into
        // size, and the buffer is cut down to it.
        QByteArray packed(qsizetype(compressBound(uLong(kText.size()))), '\0');
        uLongf size = uLongf(packed.size());
        ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                            reinterpret_cast<const Bytef*>(kText.constData()), uLong(kText.size()),
                            level),
                  Z_OK);
        packed.truncate(qsizetype(size));
        EXPECT_EQ(GisUnpackBody(packed, 1000), kText) << "level " << level;
    }
}

TEST(GisUserAgent, FilledTemplate)
{
    const QString ua = GisUserAgent(QStringLiteral("gisWP"));
    // Spaces in the filled template are written as '+', and the name given closes the bracket.
    EXPECT_TRUE(ua.startsWith(QStringLiteral("Mozilla/4.0+(")));
    EXPECT_TRUE(ua.endsWith(QStringLiteral(";+gisWP)")));
    EXPECT_FALSE(ua.contains(QLatin1Char(' ')));
}
