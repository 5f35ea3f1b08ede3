#include "http/HttpClient.h"
#include "support/HttpServer.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using http::HttpClient;
using http::WorkMode;
using support::HttpReply;
using support::HttpServer;

namespace {

// Sets environment variables for the life of a test and puts back what was there.
class EnvGuard
{
public:
    void Set(const char* name, const std::string& value)
    {
        const char* old = std::getenv(name);
        FSaved.push_back({name, old != nullptr, old ? old : ""});
        ::setenv(name, value.c_str(), 1);
    }
    void Unset(const char* name)
    {
        const char* old = std::getenv(name);
        FSaved.push_back({name, old != nullptr, old ? old : ""});
        ::unsetenv(name);
    }
    ~EnvGuard()
    {
        for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
            if (it->had)
                ::setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                ::unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved
    {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> FSaved;
};

TEST(HttpClient, SendsTheRequestSettingsAndNoCredentials)
{
    HttpServer server;
    server.SetDefaultReply({200, "photo"});
    HttpClient client;
    core::TMemoryStream stream;
    client.Get(server.Url("/?foto=a"), stream);

    EXPECT_EQ(stream.Data(), QByteArray("photo"));
    EXPECT_EQ(client.ResponseCode(), 200);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1);
    const auto& h = requests[0].Headers;
    EXPECT_EQ(requests[0].Method, "GET");
    EXPECT_EQ(h.value("accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_EQ(h.value("user-agent"), "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_EQ(h.count("authorization"), 0);
    EXPECT_EQ(h.count("proxy-authorization"), 0);
}

TEST(HttpClient, RefusesCredentialsInTheAddressWithoutBasicAuthentication)
{
    HttpServer server;
    server.SetDefaultReply({200, "x"});
    HttpClient client;
    core::TMemoryStream stream;
    const QString url = QStringLiteral("http://user:secret@127.0.0.1:%1/").arg(server.Port());
    EXPECT_THROW(client.Get(url, stream), http::EHttpSocketError);
    EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpClient, SendsCredentialsOnlyWhenBasicAuthenticationIsOn)
{
    HttpServer server;
    server.SetDefaultReply({200, "x"});
    HttpClient client;
    client.Request().Username = QStringLiteral("ana");
    client.Request().Password = QStringLiteral("s3");
    core::TMemoryStream stream;
    client.Get(server.Url("/a"), stream);
    client.Request().BasicAuthentication = true;
    client.Get(server.Url("/b"), stream);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].Headers.count("authorization"), 0);
    EXPECT_EQ(requests[1].Headers.value("authorization"), "Basic YW5hOnMz");
}

TEST(HttpClient, IgnoresProxiesOfTheEnvironment)
{
    HttpServer proxy;
    proxy.SetDefaultReply({200, "from proxy"});
    HttpServer server;
    server.SetDefaultReply({200, "direct"});
    EnvGuard env;
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
    env.Set("http_proxy", proxyUrl);
    env.Set("HTTP_PROXY", proxyUrl);
    env.Set("all_proxy", proxyUrl);
    env.Set("ALL_PROXY", proxyUrl);
    env.Unset("no_proxy");
    env.Unset("NO_PROXY");

    HttpClient client;
    core::TMemoryStream stream;
    client.Get(server.Url("/?foto=x"), stream);
    EXPECT_EQ(stream.Data(), QByteArray("direct"));
    EXPECT_TRUE(proxy.Requests().empty());
}

TEST(HttpClient, ForceEncodesTheQueryOnTheWire)
{
    HttpServer server;
    server.SetDefaultReply({200, "x"});
    HttpClient client;
    core::TMemoryStream stream;
    client.Get(server.Url("/?foto=") + QString::fromUtf8("deravezuraz/IMG 01ç#2.jpg"), stream);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].Target, "/?foto=deravezuraz/IMG%2001%C3%A7%232.jpg");
}

struct EncodeCase
{
    const char* in;
    const char* out;
};

class ForceEncodeUrlTest : public ::testing::TestWithParam<EncodeCase>
{
};

TEST_P(ForceEncodeUrlTest, Encodes)
{
    EXPECT_EQ(http::ForceEncodeUrl(QString::fromUtf8(GetParam().in)),
              QString::fromUtf8(GetParam().out));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForceEncodeUrlTest,
    ::testing::Values(EncodeCase{"http://h:5000/?foto=abc", "http://h:5000/?foto=abc"},
                      EncodeCase{"http://h:5000/?foto=a b", "http://h:5000/?foto=a%20b"},
                      EncodeCase{"http://h/?a=1&b=x+y", "http://h/?a=1&b=x+y"},
                      EncodeCase{"http://h/?f=%41%zz", "http://h/?f=%41%25zz"},
                      EncodeCase{"http://h/?f=\"<>{}|\\^`[]",
                                 "http://h/?f=%22%3C%3E%7B%7D%7C%5C%5E%60%5B%5D"},
                      EncodeCase{"http://h/a b/c?x", "http://h/a%20b/c?x"},
                      EncodeCase{"http://h/p#frag", "http://h/p"},
                      EncodeCase{"http://h/?f=\xc3\xa3", "http://h/?f=%C3%A3"},
                      EncodeCase{"http://h", "http://h"}));

TEST(HttpClient, WorkEventsComeInOrderWithCounts)
{
    // The body stops after 4000 bytes until the client has reported them, so
    // it arrives in two pieces at least.
    HttpServer server;
    server.SetDefaultReply({200, QByteArray(10000, 'b'), 4000});
    HttpClient client;
    std::vector<std::pair<char, qint64>> events;
    client.OnWorkBegin = [&](HttpClient& sender, WorkMode mode, qint64 max) {
        EXPECT_EQ(&sender, &client);
        EXPECT_EQ(mode, WorkMode::Read);
        events.emplace_back('b', max);
    };
    client.OnWork = [&](HttpClient&, WorkMode mode, qint64 count) {
        EXPECT_EQ(mode, WorkMode::Read);
        events.emplace_back('w', count);
        if (count >= 4000)
            server.Release();
    };
    client.OnWorkEnd = [&](HttpClient&, WorkMode) { events.emplace_back('e', 0); };

    core::TMemoryStream stream;
    client.Get(server.Url("/"), stream);
    EXPECT_EQ(stream.Size(), 10000);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), std::make_pair('b', qint64(10000)));
    EXPECT_EQ(events.back().first, 'e');
    qint64 last = 0;
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].first, 'w');
        EXPECT_GT(events[i].second, last);
        last = events[i].second;
    }
    EXPECT_EQ(last, 10000);
}

TEST(HttpClient, UnknownLengthBeginsWithZero)
{
    HttpServer server;
    HttpReply reply{200, "abc"};
    reply.AnnouncedLength = HttpReply::kNoLength; // the body ends when the connection closes
    server.SetDefaultReply(reply);
    HttpClient client;
    qint64 announced = -1;
    client.OnWorkBegin = [&](HttpClient&, WorkMode, qint64 max) { announced = max; };
    core::TMemoryStream stream;
    client.Get(server.Url("/"), stream);
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(stream.Data(), QByteArray("abc"));
}

TEST(HttpClient, EmptyBodyBeginsAndEnds)
{
    HttpServer server;
    server.SetDefaultReply({200, ""});
    HttpClient client;
    int begins = 0, works = 0, ends = 0;
    client.OnWorkBegin = [&](HttpClient&, WorkMode, qint64) { ++begins; };
    client.OnWork = [&](HttpClient&, WorkMode, qint64) { ++works; };
    client.OnWorkEnd = [&](HttpClient&, WorkMode) { ++ends; };
    core::TMemoryStream stream;
    client.Get(server.Url("/"), stream);
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(works, 0);
    EXPECT_EQ(ends, 1);
}

TEST(HttpClient, FailingStatusRaisesAndWritesNothing)
{
    struct Case
    {
        int status;
        const char* reason;
    };
    for (const Case c :
         {Case{404, "Not Found"}, Case{500, "Internal Server Error"}, Case{302, "Found"}}) {
        HttpServer server;
        HttpReply reply{c.status, "error page"};
        reply.Reason = c.reason;
        server.SetDefaultReply(reply);
        HttpClient client;
        int begins = 0;
        client.OnWorkBegin = [&](HttpClient&, WorkMode, qint64) { ++begins; };
        core::TMemoryStream stream;
        try {
            client.Get(server.Url("/?foto=missing"), stream);
            ADD_FAILURE() << "no exception for " << c.status;
        } catch (const http::EHttpProtocolError& e) {
            EXPECT_EQ(e.ErrorCode(), c.status);
            EXPECT_TRUE(e.Message().contains(QString::number(c.status))) << e.what();
            EXPECT_EQ(e.ErrorBody(), QByteArray("error page"));
        }
        EXPECT_EQ(stream.Size(), 0);
        EXPECT_EQ(begins, 0);
        EXPECT_EQ(client.ResponseCode(), c.status);
    }
}

TEST(HttpClient, NoServerRaisesSocketError)
{
    int port = 0;
    {
        HttpServer gone;
        port = gone.Port();
    }
    HttpClient client;
    core::TMemoryStream stream;
    EXPECT_THROW(client.Get(QStringLiteral("http://127.0.0.1:%1/").arg(port), stream),
                 http::EHttpSocketError);
}

TEST(HttpClient, CutBodyRaisesAfterWorkEnds)
{
    HttpServer server;
    HttpReply reply{200, "only part"};
    reply.AnnouncedLength = 100;
    server.SetDefaultReply(reply);
    HttpClient client;
    int ends = 0;
    client.OnWorkEnd = [&](HttpClient&, WorkMode) { ++ends; };
    core::TMemoryStream stream;
    EXPECT_THROW(client.Get(server.Url("/"), stream), http::EHttpSocketError);
    EXPECT_EQ(ends, 1);
}

TEST(HttpClient, GetInsideAnotherGetsWorkEventCompletesBoth)
{
    // The outer answer stops half-way until the inner GET has run, so the
    // inner GET runs inside the outer's work event.
    HttpServer server;
    server.SetReply("/?foto=outer", {200, "OUTER-OK", 4});
    server.SetDefaultReply({200, "inner-body"});

    HttpClient client;
    core::TMemoryStream outer;
    core::TMemoryStream inner;
    int nested = 0;
    std::vector<std::string> log;
    client.OnWorkBegin = [&](HttpClient&, WorkMode, qint64 max) {
        log.push_back("begin " + std::to_string(max));
    };
    client.OnWork = [&](HttpClient& sender, WorkMode, qint64 count) {
        log.push_back("work " + std::to_string(count));
        if (nested++ == 0) {
            sender.Get(server.Url("/?foto=inner"), inner);
            server.Release();
        }
    };
    client.OnWorkEnd = [&](HttpClient&, WorkMode) { log.push_back("end"); };

    client.Get(server.Url("/?foto=outer"), outer);
    EXPECT_EQ(outer.Data(), QByteArray("OUTER-OK"));
    EXPECT_EQ(inner.Data(), QByteArray("inner-body"));
    ASSERT_GE(log.size(), 6u);
    // Outer begins and reports its first piece; the inner request runs whole
    // inside that event; then the outer goes on to its end.
    EXPECT_EQ(log[0], "begin 8");
    EXPECT_EQ(log[1], "work 4");
    EXPECT_EQ(log[2], "begin 10");
    EXPECT_EQ(log[3], "work 10");
    EXPECT_EQ(log[4], "end");
    EXPECT_EQ(log.back(), "end");
    EXPECT_EQ(log[log.size() - 2], "work 8");
}

} // namespace
