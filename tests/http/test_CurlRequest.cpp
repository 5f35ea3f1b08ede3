#include "http/CurlRequest.h"
#include "support/HttpServer.h"

#include <gtest/gtest.h>
#include <stdexcept>

using http::CurlHead;
using http::CurlOptions;
using http::CurlOutcome;
using http::CurlRequest;
using support::HttpReply;
using support::HttpServer;

namespace {

HttpReply Redirecting(const support::HttpRequest& r)
{
    HttpReply a;
    if (r.Target == "/old") {
        a.Status = 302;
        a.Headers = {{"Location", "/new"}};
        a.Body = "see /new";
    } else if (r.Target == "/new") {
        a.Headers = {{"Content-Type", "text/plain"}};
        a.Body = "moved body";
    } else if (r.Target == "/silent") {
        a.Silent = true;
    } else {
        a.Status = 404;
        a.Body = "missing";
    }
    return a;
}

struct Seen
{
    QList<int> Heads;
    QByteArray Body;
};

http::CurlResult Collect(const CurlOptions& options, Seen& seen)
{
    CurlRequest request(options);
    request.OnHead = [&](const CurlHead& head) { seen.Heads.append(head.Status); };
    request.OnBody = [&](const QByteArray& piece) {
        seen.Body += piece;
        return true;
    };
    return request.Perform();
}

} // namespace

TEST(CurlRequest, ReportsTheHeadOfTheFinalAnswerOnly)
{
    HttpServer server(Redirecting);
    struct Case
    {
        const char* Name;
        bool Follow;
        int Status;
        QByteArray Body;
    };
    const Case cases[] = {
        {"followed", true, 200, "moved body"},
        {"not followed", false, 302, "see /new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        CurlOptions options;
        options.Url = server.Url(QStringLiteral("/old")).toUtf8();
        options.FollowRedirects = c.Follow;
        Seen seen;
        const http::CurlResult result = Collect(options, seen);
        EXPECT_EQ(result.Outcome, CurlOutcome::Done);
        EXPECT_EQ(seen.Heads, QList<int>{c.Status});
        EXPECT_EQ(result.Head.Status, c.Status);
        EXPECT_EQ(seen.Body, c.Body);
    }
}

TEST(CurlRequest, IdleTimeOutEndsASilentAnswer)
{
    HttpServer server(Redirecting);
    CurlOptions options;
    options.Url = server.Url(QStringLiteral("/silent")).toUtf8();
    options.IdleTimeout = 200;
    Seen seen;
    const http::CurlResult result = Collect(options, seen);
    server.Release();
    EXPECT_EQ(result.Outcome, CurlOutcome::TimedOut);
    EXPECT_FALSE(result.Error.isEmpty());
    EXPECT_TRUE(seen.Heads.isEmpty());
}

TEST(CurlRequest, ProgressCanStopTheTransfer)
{
    HttpServer server(Redirecting);
    CurlOptions options;
    options.Url = server.Url(QStringLiteral("/silent")).toUtf8();
    CurlRequest request(options);
    int calls = 0;
    request.OnProgress = [&](qint64, qint64) { return ++calls < 3; };
    const http::CurlResult result = request.Perform();
    server.Release();
    EXPECT_EQ(result.Outcome, CurlOutcome::Stopped);
    EXPECT_EQ(calls, 3);
}

TEST(CurlRequest, WhatACallbackThrowsPassesOn)
{
    HttpServer server(Redirecting);
    CurlOptions options;
    options.Url = server.Url(QStringLiteral("/new")).toUtf8();
    CurlRequest request(options);
    request.OnBody = [](const QByteArray&) -> bool { throw std::runtime_error("disk full"); };
    EXPECT_THROW(request.Perform(), std::runtime_error);
    // The client is usable again at once.
    Seen seen;
    EXPECT_EQ(Collect(options, seen).Outcome, CurlOutcome::Done);
    EXPECT_EQ(seen.Body, QByteArray("moved body"));
}
