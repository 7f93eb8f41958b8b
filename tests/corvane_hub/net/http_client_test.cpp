// The hub's HTTP client against scripted servers on loopback, plain and TLS.
#include "corvane_hub/net/http_client.h"

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "tests/support/scoped_variable.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/test_certificates.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// One exchange run to its end on a context of its own.
HttpOutcome exchange(HttpClient& client, const std::string& url, HttpCall call,
                     std::chrono::steady_clock::duration bound = 10s) {
    boost::asio::io_context io;
    HttpOutcome outcome{std::nullopt, "never ran"};
    auto parsed = HttpUrl::parse(url);
    if (!parsed) return outcome;
    boost::asio::co_spawn(io, client.exchange(*parsed, std::move(call), std::chrono::steady_clock::now() + bound),
                          [&outcome](std::exception_ptr failure, HttpOutcome o) {
                              outcome = failure ? HttpOutcome{std::nullopt, "threw"} : std::move(o);
                          });
    io.run();
    return outcome;
}

HttpCall post(std::string target, std::string body) {
    return {.method = "POST",
            .target = std::move(target),
            .headers = {{"Content-Type", "text/plain"}, {"Title", "api needs you"}},
            .body = std::move(body)};
}

TEST(HttpClient, PostsOverPlainHttpAndReadsTheReply) {
    ScriptedHttpServer server;
    server.script("/topic", {.status = 201, .body = R"({"id":"1"})"});
    HttpClient client(1024);
    auto outcome = exchange(client, server.origin() + "/topic", post("/topic", "Bash: npm test"));
    ASSERT_TRUE(outcome.reply) << outcome.failure;
    EXPECT_EQ(outcome.reply->status, 201u);
    EXPECT_EQ(outcome.reply->body, R"({"id":"1"})");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("POST /topic HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(requests[0].find("Title: api needs you\r\n"), std::string::npos);
    EXPECT_EQ(ScriptedHttpServer::bodyOf(requests[0]), "Bash: npm test");
}

TEST(HttpClient, FailuresSayWhy) {
    std::uint16_t closedPort = 0;
    {
        ScriptedHttpServer gone;
        closedPort = gone.port();
    }
    ScriptedHttpServer silent;
    silent.script("/hang", {.never = true});
    ScriptedHttpServer big;
    big.script("/big", {.body = std::string(2048, 'x')});
    HttpClient client(1024);

    struct Case {
        const char* name;
        std::string url;
        HttpCall call;
        std::string failure;
    } cases[] = {
        {"closed port", "http://127.0.0.1:" + std::to_string(closedPort) + "/", {}, "cannot connect: Connection refused"},
        {"no answer", silent.origin() + "/hang", {.target = "/hang"}, "timed out"},
        {"reply too big", big.origin() + "/big", {.target = "/big"}, "no reply: body limit exceeded"},
        {"header injection", big.origin() + "/big",
         {.target = "/big", .headers = {{"Title", "x\r\nX-Evil: 1"}}}, "a header that cannot be sent as it is"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = exchange(client, c.url, c.call, 1s);
        EXPECT_FALSE(outcome.reply);
        EXPECT_EQ(outcome.failure, c.failure);
    }
    EXPECT_EQ(big.requests().size(), 1u) << "the refused header was never sent";
}

class HttpsClient : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(certificates_.made()) << "the openssl command failed"; }

    TestCertificates certificates_;
    ScriptedHttpServer server_{ScriptedHttpServer::Tls{certificates_.certificate(), certificates_.privateKey()}};
};

TEST_F(HttpsClient, TalksToAServerWhoseAuthorityIsTrusted) {
    server_.script("/hook", {.body = "ok"});
    ScopedVariable trust("SSL_CERT_FILE", certificates_.authority());
    HttpClient client(1024);
    auto outcome = exchange(client, server_.origin() + "/hook", post("/hook", "Fleet alert"));
    ASSERT_TRUE(outcome.reply) << outcome.failure;
    EXPECT_EQ(outcome.reply->status, 200u);
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(ScriptedHttpServer::bodyOf(server_.requests()[0]), "Fleet alert");
}

TEST_F(HttpsClient, RefusesAnUnknownAuthorityAndAWrongName) {
    server_.script("/hook", {.body = "ok"});
    {
        // The system's authorities only: the test's is not among them.
        ScopedVariable trust("SSL_CERT_FILE", "/nonexistent/ca.pem");
        HttpClient client(1024);
        auto outcome = exchange(client, server_.origin() + "/hook", post("/hook", "x"));
        EXPECT_FALSE(outcome.reply);
        EXPECT_EQ(outcome.failure.rfind("TLS handshake failed: certificate verify failed", 0), 0u) << outcome.failure;
    }
    {
        // Trusted, but made out for 127.0.0.1 and not for localhost.
        ScopedVariable trust("SSL_CERT_FILE", certificates_.authority());
        HttpClient client(1024);
        auto outcome =
            exchange(client, "https://localhost:" + std::to_string(server_.port()) + "/hook", post("/hook", "x"));
        EXPECT_FALSE(outcome.reply);
        EXPECT_EQ(outcome.failure.rfind("TLS handshake failed", 0), 0u) << outcome.failure;
    }
    EXPECT_TRUE(server_.requests().empty()) << "nothing is sent to a server that is not the one named";
}

}  // namespace
}  // namespace corvane
