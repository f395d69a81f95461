/*
 * Runs httpGet against a LoopbackHttpServer and checks the answer, the size cap, the deadline,
 * redirects and, outside Windows, the certificate checks. The fixture clears the proxy variables
 * once for the suite, creates servers and builds endpoints that point at them. A test typically
 * starts a server with a handler, requests kPath from its port and compares the HttpResult with
 * what the server recorded. Handlers run on the server's thread and capture locals by reference,
 * so those locals must be declared before the server in order to outlive it.
 */
#include "update/HttpRequest.h"
#include "tests/update/LoopbackHttpServer.h"
#include "update/VersionResponse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

// Real requests to a server of the test's own on 127.0.0.1. On Linux every request is HTTPS and
// the server's certificates come from an authority openssl makes for the test. Under wine the
// test's server speaks plain HTTP (the endpoint's secure flag off); WinHttpTlsTest takes the
// WinHTTP request through TLS against openssl's own server.

namespace
{

using KorvaneQV::HttpResult;
using KorvaneQV::Testing::LoopbackHttpServer;

constexpr const char* kPath = "/api/version?product=korvaneqv";

#ifdef _WIN32
constexpr bool kSecure = false;
#else
constexpr bool kSecure = true;

// The certificates of this test program, made once with openssl in a folder of its own.
const std::filesystem::path& certificates()
{
    // The initializer runs on the first call only, so the script runs once per process. The
    // process id in the name keeps test programs running side by side out of each other's folder.
    static const std::filesystem::path folder = []
    {
        const auto path = std::filesystem::temp_directory_path() /
                          ("kqv-test-certificates-" + std::to_string(getpid()));
        const std::string command =
            "bash '" KQV_CERTIFICATE_SCRIPT "' '" + path.string() + "' >/dev/null";
        // A failing script marks the test as failed but does not stop it; the path is returned
        // either way.
        EXPECT_EQ(std::system(command.c_str()), 0);
        return path;
    }();
    return folder;
}

// Picks a pair of files by their common name: "loopback" stands for loopback.pem and loopback.key.
LoopbackHttpServer::Certificate certificate(const char* name)
{
    return {certificates() / (std::string(name) + ".pem"),
            certificates() / (std::string(name) + ".key")};
}
#endif

class HttpRequestTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Nothing but this machine may be contacted: no proxy from the environment.
        for (const char* variable :
             {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        {
#ifdef _WIN32
            _putenv_s(variable, "");
#else
            unsetenv(variable);
#endif
        }
    }
#ifndef _WIN32
    static void TearDownTestSuite()
    {
        // Errors are dropped so that a folder that cannot be removed does not fail the suite.
        std::error_code ignored;
        std::filesystem::remove_all(certificates(), ignored);
    }
#endif

    // A server with the trusted certificate (Linux) or a plain one (Windows).
    static std::unique_ptr<LoopbackHttpServer> server(LoopbackHttpServer::Handler handler)
    {
#ifdef _WIN32
        return std::make_unique<LoopbackHttpServer>(std::move(handler));
#else
        return std::make_unique<LoopbackHttpServer>(std::move(handler), certificate("loopback"));
#endif
    }

    // Fields not set here, such as the deadline, keep their defaults; tests change them on the
    // returned copy.
    static KorvaneQV::UpdateEndpoint endpoint(std::uint16_t port)
    {
        KorvaneQV::UpdateEndpoint endpoint;
        endpoint.host = "127.0.0.1";
        endpoint.port = port;
        endpoint.secure = kSecure;
#ifndef _WIN32
        // The test authority is not in the system's store, so without this file the handshake with
        // the test server would fail.
        endpoint.trustedCertificates = certificates() / "test-ca.pem";
#endif
        return endpoint;
    }
};

TEST_F(HttpRequestTest, ReadsTheStatusAndBodyAndNamesItsAgent)
{
    // Error statuses still give ok = true with their body: ok tells whether an answer arrived, and
    // judging the status is left to the caller.
    for (const int status : {200, 404, 500})
    {
        SCOPED_TRACE(status);
        const std::string body = R"({"version":"1.2.3","notes":"x"})";
        auto s = server([&](const auto&) { return LoopbackHttpServer::status(status, body); });
        const HttpResult result = KorvaneQV::httpGet(endpoint(s->port()), kPath);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.status, status);
        EXPECT_EQ(result.body, body);
        // Stops the test here if nothing was recorded, because the next lines index the list. The
        // exact count also rules out a repeated request.
        ASSERT_EQ(s->requests().size(), 1u);
        EXPECT_EQ(s->requests()[0].target, kPath);
        EXPECT_EQ(s->requests()[0].userAgent, "KorvaneQV-UpdateCheck");
    }
}

TEST_F(HttpRequestTest, StopsReadingOneByteAfterTheLargestAnswer)
{
    // A valid object of exactly n bytes.
    auto object = [](std::size_t n)
    {
        const std::string head = R"({"version":"1.2.3","pad":")";
        // The 2 is the closing quote and brace. n must be at least head.size() + 2, or the
        // unsigned subtraction wraps around.
        return head + std::string(n - head.size() - 2, 'x') + "\"}";
    };
    struct Case
    {
        std::string body;
        std::size_t kept;
        KorvaneQV::UpdateOutcome outcome;
    };
    // An answer of 65536 bytes is kept whole and accepted. For 65537 and 300000 bytes alike, 65537
    // are kept: the one byte too many is what tells an oversized answer from one that just fits.
    const Case cases[] = {
        {object(65536), 65536, KorvaneQV::UpdateOutcome::release},
        {object(65537), 65537, KorvaneQV::UpdateOutcome::failure},
        {object(300000), 65537, KorvaneQV::UpdateOutcome::failure},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body.size());
        auto s = server([&](const auto&) { return LoopbackHttpServer::status(200, c.body); });
        const HttpResult result = KorvaneQV::httpGet(endpoint(s->port()), kPath);
        // Cutting an answer short is not a failed request. It is interpretResponse that turns the
        // oversized body into a failure.
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.body, c.body.substr(0, c.kept));
        KorvaneQV::ReleaseInfo release;
        EXPECT_EQ(KorvaneQV::interpretResponse(result.status, result.body, release), c.outcome);
    }
}

TEST_F(HttpRequestTest, GivesUpWhenTheServerTricklesPastTheDeadline)
{
    auto s = server(
        [](const auto&)
        {
            LoopbackHttpServer::Reply reply = LoopbackHttpServer::status(
                200, R"({"version":"1.2.3","pad":")" + std::string(200, 'x') + "\"}");
            // With more than 200 bytes at 100 ms each, the body takes over 20 seconds. Data keeps
            // arriving all the time, so a limit on silence alone would not end the request; the
            // deadline has to cover it as a whole.
            reply.byteInterval = std::chrono::milliseconds(100);
            return reply;
        });
    KorvaneQV::UpdateEndpoint slow = endpoint(s->port());
    slow.deadline = std::chrono::milliseconds(1000);
    const auto start = std::chrono::steady_clock::now();
    const HttpResult result = KorvaneQV::httpGet(slow, kPath);
    EXPECT_FALSE(result.ok);
    // Well above the one-second deadline to allow for a slow machine, yet well below the time the
    // full body would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(HttpRequestTest, FailsWhenNothingListens)
{
    // Outlives the server below, whose destructor closes the listener. That leaves a port that was
    // valid a moment ago and now has nobody behind it.
    std::uint16_t port = 0;
    {
        auto s = server([](const auto&) { return LoopbackHttpServer::status(200, "{}"); });
        port = s->port();
    }
    EXPECT_FALSE(KorvaneQV::httpGet(endpoint(port), kPath).ok);
}

TEST_F(HttpRequestTest, FollowsARedirectWithinTheScheme)
{
    // The server's own port, known only once it listens.
    std::atomic<std::uint16_t> port{0};
    // The first request asks for kPath and gets the redirect; the second asks for /moved and gets
    // the answer, which makes the two requests counted below.
    auto s = server(
        [&](const LoopbackHttpServer::Request& request)
        {
            if (request.target != "/moved")
                return LoopbackHttpServer::redirect(std::string(kSecure ? "https" : "http") +
                                                    "://127.0.0.1:" + std::to_string(port.load()) +
                                                    "/moved");
            return LoopbackHttpServer::status(200, R"({"version":"2.0"})");
        });
    // Must be stored before the request goes out, or the handler would redirect to port 0. It is
    // atomic because the handler reads it on the server's thread.
    port = s->port();
    const HttpResult result = KorvaneQV::httpGet(endpoint(s->port()), kPath);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, R"({"version":"2.0"})");
    EXPECT_EQ(s->requests().size(), 2u);
}

#ifndef _WIN32
TEST_F(HttpRequestTest, RefusesServersItCannotTrust)
{
    struct Case
    {
        const char* certificate;
        bool systemStore;
    };
    const Case cases[] = {
        {"stranger", false},  // signed by an authority the request does not trust
        {"elsewhere", false}, // trusted, but made out to another name
        {"loopback", true},   // the system's store knows nothing of the test authority
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.certificate);
        LoopbackHttpServer s([](const auto&) { return LoopbackHttpServer::status(200, "{}"); },
                             certificate(c.certificate));
        KorvaneQV::UpdateEndpoint target = endpoint(s.port());
        if (c.systemStore)
            target.trustedCertificates.clear();
        EXPECT_FALSE(KorvaneQV::httpGet(target, kPath).ok);
        // The refusal must come during the handshake, before the client has sent its request.
        EXPECT_TRUE(s.requests().empty());
    }
}

TEST_F(HttpRequestTest, NeverFollowsARedirectIntoTheClear)
{
    // Given no certificate, this server speaks plain HTTP. It would answer with a valid release,
    // so following the redirect would show up as a success. It is declared first because the other
    // server's handler uses its port.
    LoopbackHttpServer plain([](const auto&)
                             { return LoopbackHttpServer::status(200, R"({"version":"2.0"})"); });
    auto s = server(
        [&](const auto&)
        {
            return LoopbackHttpServer::redirect("http://127.0.0.1:" + std::to_string(plain.port()) +
                                                "/moved");
        });
    EXPECT_FALSE(KorvaneQV::httpGet(endpoint(s->port()), kPath).ok);
    // A failed result alone is not enough: the client must not even have asked the plain server.
    EXPECT_TRUE(plain.requests().empty());
}
#endif

} // namespace
