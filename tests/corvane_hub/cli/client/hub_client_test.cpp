// The verbs' client: finding the hub and its token, and one request against a
// scripted server on loopback.
#include "corvane_hub/cli/client/hub_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "corvane_hub/store/settings_file.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_certificates.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

class FindHub : public ::testing::Test {
protected:
    HubClientEnvironment environment(std::string hubUrl = "", std::string token = "") const {
        return {std::move(hubUrl), std::move(token), "", home_.path().string()};
    }
    void storeSettings(const std::string& json) const {
        auto folder = SettingsFile::defaultFolder("", home_.path().string());
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "config.json") << json;
    }

    TempFolder home_;
};

TEST_F(FindHub, TheLocalSettingsFileGivesPortAndToken) {
    storeSettings(R"({"port":"9123","token":"abc"})");
    auto hub = findHub(environment());
    ASSERT_TRUE(hub);
    EXPECT_EQ(hub->urlText, "http://127.0.0.1:9123");
    EXPECT_EQ(hub->url.hostField, "127.0.0.1:9123");
    EXPECT_EQ(hub->token, "abc");
}

TEST_F(FindHub, TheEnvironmentWinsOverTheFile) {
    storeSettings(R"({"port":"9123","token":"abc"})");
    auto hub = findHub(environment("http://hub.lan:8800", "xyz"));
    ASSERT_TRUE(hub);
    EXPECT_EQ(hub->url.hostField, "hub.lan:8800");
    EXPECT_EQ(hub->token, "xyz");
}

// The hub on this machine is reached over loopback, where the token does: the
// control token its settings file holds never leaves with a request.
TEST_F(FindHub, TheControlTokenComesFromTheEnvironmentAlone) {
    storeSettings(R"({"port":"9123","token":"abc","controlToken":"steer"})");
    EXPECT_EQ(findHub(environment())->controlToken, "");
    auto remote = environment("http://hub.lan:8800", "xyz");
    remote.controlToken = "c0ntrol";
    EXPECT_EQ(findHub(remote)->controlToken, "c0ntrol");
}

TEST_F(FindHub, WithoutAnySettingsItIsTheDefaultPortAndNoToken) {
    auto hub = findHub(environment());
    ASSERT_TRUE(hub);
    EXPECT_EQ(hub->urlText, "http://127.0.0.1:8787");
    EXPECT_EQ(hub->token, "");
    EXPECT_FALSE(std::filesystem::exists(SettingsFile::defaultFolder("", home_.path().string())))
        << "looking for the hub creates nothing";
}

TEST_F(FindHub, AHubUrlThatIsNotHttpIsNoHub) {
    for (const char* url : {"ftp://hub", "hub:8787", "http://hub/\r\nX: 1", "https://user:pw@hub"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(findHub(environment(url)));
    }
    auto behindTls = findHub(environment("https://hub.example.com", "t"));
    ASSERT_TRUE(behindTls);
    EXPECT_TRUE(behindTls->url.tls);
    EXPECT_EQ(behindTls->url.port, "443");
}

HubTarget targetOf(const ScriptedHttpServer& server, std::string token) {
    std::string url = "http://127.0.0.1:" + std::to_string(server.port());
    return {*HttpUrl::parse(url), std::move(token), url};
}

TEST(HubRequest, PostsWithTheTokenAndReadsTheReply) {
    ScriptedHttpServer server;
    server.script("/webhooks/claude", {.status = 200, .body = R"({"ok":true})"});
    auto exchange = hubRequest(targetOf(server, "t0k"), "POST", "/webhooks/claude", R"({"a":1})",
                               std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(exchange.reply) << exchange.failure;
    EXPECT_EQ(exchange.reply->status, 200);
    EXPECT_EQ(exchange.reply->body, R"({"ok":true})");
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    EXPECT_NE(request.find("x-cc-token: t0k\r\n"), std::string::npos);
    EXPECT_NE(request.find("Content-Length: 7\r\n"), std::string::npos);
    EXPECT_EQ(ScriptedHttpServer::bodyOf(request), R"({"a":1})");
}

TEST(HubRequest, SendsTheControlTokenAsABearerTokenWhenGiven) {
    ScriptedHttpServer server;
    server.script("/control", {.status = 200, .body = "{}"});
    HubTarget hub = targetOf(server, "t0k");
    hub.controlToken = "c0ntrol";
    ASSERT_TRUE(hubRequest(hub, "GET", "/control", "", std::chrono::steady_clock::now() + 5s).reply);
    ASSERT_TRUE(hubRequest(targetOf(server, "t0k"), "GET", "/control", "", std::chrono::steady_clock::now() + 5s).reply);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_NE(server.requests()[0].find("Authorization: Bearer c0ntrol\r\n"), std::string::npos);
    EXPECT_NE(server.requests()[0].find("x-cc-token: t0k\r\n"), std::string::npos);
    EXPECT_EQ(server.requests()[1].find("Authorization"), std::string::npos) << "none given, none sent";
}

TEST(HubRequest, TellsARefusalOfTheIngestTokenFromARefusalOfAWrongOne) {
    struct Case {
        int status;
        const char* body;
        bool forTheControlToken;
    } cases[] = {
        {403, R"({"error":"…","given":"ingest token"})", true},
        {403, "", false},
        {403, R"({"error":"…"})", false},
        {403, R"({"given":"screen key"})", false},
        {403, "not json", false},
        {401, R"({"error":"…","given":"ingest token"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(refusedForTheControlToken(HubReply{c.status, c.body}), c.forTheControlToken);
    }
}

TEST(HubRequest, ARefusalIsAReplyNotAFailure) {
    ScriptedHttpServer server;
    server.script("/control", {.status = 403, .body = ""});
    auto exchange = hubRequest(targetOf(server, ""), "GET", "/control", "", std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(exchange.reply) << exchange.failure;
    EXPECT_EQ(exchange.reply->status, 403);
    EXPECT_EQ(server.requests()[0].find("x-cc-token"), std::string::npos) << "no token, no header";
}

TEST(HubRequest, GivesUpAtTheDeadline) {
    ScriptedHttpServer server;
    server.script("/slow", {.never = true});
    auto exchange = hubRequest(targetOf(server, ""), "GET", "/slow", "", std::chrono::steady_clock::now() + 200ms);
    EXPECT_FALSE(exchange.reply);
    EXPECT_NE(exchange.failure.find("timed out"), std::string::npos) << exchange.failure;
}

TEST(HubRequest, SpeaksHttpsToAHubBehindATlsFrontAndChecksItsCertificate) {
    TestCertificates certificates;
    ASSERT_TRUE(certificates.made());
    ScriptedHttpServer server(ScriptedHttpServer::Tls{certificates.certificate(), certificates.privateKey()});
    server.script("/webhooks/claude", {.status = 200, .body = R"({"ok":true})"});
    std::string url = "https://127.0.0.1:" + std::to_string(server.port());
    HubTarget hub{*HttpUrl::parse(url), "t0k", url};
    {
        ScopedVariable trust("SSL_CERT_FILE", certificates.authority());
        auto exchange = hubRequest(hub, "POST", "/webhooks/claude", R"({"a":1})", std::chrono::steady_clock::now() + 10s);
        ASSERT_TRUE(exchange.reply) << exchange.failure;
        EXPECT_EQ(exchange.reply->status, 200);
        EXPECT_EQ(exchange.reply->body, R"({"ok":true})");
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_NE(server.requests()[0].find("x-cc-token: t0k\r\n"), std::string::npos);
        EXPECT_EQ(ScriptedHttpServer::bodyOf(server.requests()[0]), R"({"a":1})");
    }
    ScopedVariable distrust("SSL_CERT_FILE", "/nonexistent/ca.pem");
    auto refused = hubRequest(hub, "POST", "/webhooks/claude", "{}", std::chrono::steady_clock::now() + 10s);
    EXPECT_FALSE(refused.reply);
    EXPECT_NE(refused.failure.find("certificate"), std::string::npos) << refused.failure;
    EXPECT_EQ(server.requests().size(), 1u) << "nothing reaches an untrusted server";
}

TEST(HubRequest, AClosedPortIsAFailureWithAReason) {
    HubTarget closed{*HttpUrl::parse("http://127.0.0.1:9"), "", "http://127.0.0.1:9"};
    auto exchange = hubRequest(closed, "GET", "/healthz", "", std::chrono::steady_clock::now() + 2s);
    EXPECT_FALSE(exchange.reply);
    EXPECT_NE(exchange.failure.find("refused"), std::string::npos) << exchange.failure;
}

// Answers one connection with `reply`, as raw bytes, then closes it.
class OneReplyServer {
public:
    explicit OneReplyServer(std::string reply) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, reply = std::move(reply)] {
            int peer = ::accept(listener_, nullptr, nullptr);
            char request[4096];
            [[maybe_unused]] auto got = ::recv(peer, request, sizeof request, 0);
            [[maybe_unused]] auto sent = ::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(peer);
        });
    }
    ~OneReplyServer() {
        thread_.join();
        ::close(listener_);
    }
    HubTarget target() const {
        std::string url = "http://127.0.0.1:" + std::to_string(port_);
        return {*HttpUrl::parse(url), "", url};
    }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST(HubRequest, ReadsRepliesHoweverTheirBodyIsFramed) {
    struct Case {
        const char* name;
        std::string reply;
        std::optional<std::string> body;  // none: no reply
    } cases[] = {
        {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n1\r\n!\r\n0\r\n\r\n", "ok!"},
        {"up to the close", "HTTP/1.1 200 OK\r\n\r\nall of it", "all of it"},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok", std::nullopt},
        {"not http", "SSH-2.0-OpenSSH_9.2\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneReplyServer server(c.reply);
        auto exchange = hubRequest(server.target(), "GET", "/healthz", "", std::chrono::steady_clock::now() + 5s);
        ASSERT_EQ(exchange.reply.has_value(), c.body.has_value()) << exchange.failure;
        if (!c.body) continue;
        EXPECT_EQ(exchange.reply->status, 200);
        EXPECT_EQ(exchange.reply->body, *c.body);
    }
}

}  // namespace
}  // namespace corvane
