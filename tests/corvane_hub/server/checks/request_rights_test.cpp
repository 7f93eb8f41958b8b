// Who may do what, as the server in this process answers it over real
// sockets: every route with each credential, from loopback and from another
// machine (a network namespace of the test's own, joined by a veth pair).
#include "corvane_hub/server/checks/request_rights.h"

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/text/json_values.h"
#include "corvane_hub/base/wall_clock.h"
#include "corvane_hub/server/http_server.h"
#include "tests/support/other_machine.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_client.h"

namespace corvane {
namespace {

using test::HttpResponse;
using test::TestConnection;
using test::TestWebSocket;

constexpr const char* kIngestToken = "ingest-token-01";
constexpr const char* kControlToken = "control-token-02";
constexpr const char* kScreenKey = "screen-key-0003";

// What a request gives, as header lines.
enum class Given { nothing, wrongToken, ingestToken, ingestAsBearer, controlToken, controlInHeader, screenKey };

std::string headerLines(Given given) {
    switch (given) {
        case Given::nothing: return "";
        case Given::wrongToken: return "x-cc-token: not-the-token\r\n";
        case Given::ingestToken: return std::string("x-cc-token: ") + kIngestToken + "\r\n";
        case Given::ingestAsBearer: return std::string("Authorization: Bearer ") + kIngestToken + "\r\n";
        case Given::controlToken: return std::string("Authorization: Bearer ") + kControlToken + "\r\n";
        case Given::controlInHeader: return std::string("x-cc-token: ") + kControlToken + "\r\n";
        case Given::screenKey: return std::string("Authorization: Bearer ") + kScreenKey + "\r\n";
    }
    return "";
}

bool givesTheIngestToken(Given given) { return given == Given::ingestToken || given == Given::ingestAsBearer; }

struct Call {
    const char* method;
    const char* target;  // "/ws": a WebSocket upgrade
    const char* body;    // sent with Content-Type application/json; null for none
};

const Call kHook{"POST", "/webhooks/claude", R"({"session_id":"rights","hook_event_name":"SessionStart"})"};
const Call kStatusline{"POST", "/statusline", R"({"session_id":"rights"})"};
const Call kOtlpMetrics{"POST", "/v1/metrics", R"({"resourceMetrics":[]})"};
const Call kOtlpLogs{"POST", "/v1/logs", R"({"resourceLogs":[]})"};
const Call kReadControls{"GET", "/control", nullptr};
const Call kSetControls{"POST", "/control", R"({"segmentHold":30})"};
const Call kStatus{"GET", "/status", nullptr};
const Call kScrape{"GET", "/metrics", nullptr};
const Call kReadPairing{"GET", "/control/pair", nullptr};
const Call kNewScreenKey{"POST", "/control/pair", "{}"};
const Call kSessions{"GET", "/api/sessions", nullptr};
const Call kScreen{"GET", "/ws", nullptr};
const Call kGlancePage{"GET", "/", nullptr};
const Call kHealth{"GET", "/healthz", nullptr};
const Call kPairingPage{"GET", "/pair", nullptr};

// Not asked: a new screen key from loopback would unpair the rows after it.
constexpr int kNotAsked = 0;

struct Case {
    const char* name;
    Call call;
    Given given;
    int onLoopback;
    int fromNetwork;
};

// Paired screens, the default.
const Case kCases[] = {
    // Events: the ingest token alone, from anywhere.
    {"hook", kHook, Given::ingestToken, 200, 200},
    {"hook without a token", kHook, Given::nothing, 403, 403},
    {"hook with a wrong token", kHook, Given::wrongToken, 403, 403},
    {"hook with the control token", kHook, Given::controlToken, 403, 403},
    {"hook with the control token in x-cc-token", kHook, Given::controlInHeader, 403, 403},
    {"hook with the screen key", kHook, Given::screenKey, 403, 403},
    {"status line", kStatusline, Given::ingestToken, 200, 200},
    {"status line with the control token", kStatusline, Given::controlToken, 403, 403},
    {"OTLP metrics", kOtlpMetrics, Given::ingestToken, 200, 200},
    {"OTLP metrics with the control token", kOtlpMetrics, Given::controlToken, 403, 403},
    {"OTLP logs", kOtlpLogs, Given::ingestToken, 200, 200},
    {"OTLP logs without a token", kOtlpLogs, Given::nothing, 403, 403},

    // Steering and reports: the control token; on this machine the ingest token too.
    {"read the controls", kReadControls, Given::ingestToken, 200, 403},
    {"read the controls with the control token", kReadControls, Given::controlToken, 200, 200},
    {"read the controls with the control token in x-cc-token", kReadControls, Given::controlInHeader, 200, 200},
    {"read the controls without a token", kReadControls, Given::nothing, 403, 403},
    {"read the controls with a wrong token", kReadControls, Given::wrongToken, 403, 403},
    {"read the controls with the screen key", kReadControls, Given::screenKey, 403, 403},
    {"set the controls", kSetControls, Given::ingestToken, 200, 403},
    {"set the controls with the control token", kSetControls, Given::controlToken, 200, 200},
    {"set the controls without a token", kSetControls, Given::nothing, 403, 403},
    {"status", kStatus, Given::ingestToken, 200, 403},
    {"status with the control token", kStatus, Given::controlToken, 200, 200},
    {"status without a token", kStatus, Given::nothing, 403, 403},
    {"scrape", kScrape, Given::ingestToken, 200, 403},
    {"scrape with the ingest token as Prometheus sends it", kScrape, Given::ingestAsBearer, 200, 403},
    {"scrape with the control token as Prometheus sends it", kScrape, Given::controlToken, 200, 200},
    {"scrape with the control token in x-cc-token", kScrape, Given::controlInHeader, 200, 200},
    {"scrape without a token", kScrape, Given::nothing, 403, 403},
    {"scrape with the screen key", kScrape, Given::screenKey, 403, 403},
    {"read the screen key", kReadPairing, Given::ingestToken, 200, 403},
    {"read the screen key with the control token", kReadPairing, Given::controlToken, 200, 200},
    {"read the screen key without a token", kReadPairing, Given::nothing, 403, 403},
    {"read the screen key with the screen key", kReadPairing, Given::screenKey, 403, 403},
    {"renew the screen key", kNewScreenKey, Given::ingestToken, kNotAsked, 403},
    {"renew the screen key without a token", kNewScreenKey, Given::nothing, 403, 403},

    // The board: free on this machine; from another, the screen key or the control token.
    {"sessions", kSessions, Given::nothing, 200, 401},
    {"sessions with a wrong token", kSessions, Given::wrongToken, 200, 401},
    {"sessions with the ingest token", kSessions, Given::ingestToken, 200, 403},
    {"sessions with the screen key", kSessions, Given::screenKey, 200, 200},
    {"sessions with the control token", kSessions, Given::controlToken, 200, 200},
    {"screen", kScreen, Given::nothing, 101, 401},
    {"screen with the ingest token", kScreen, Given::ingestToken, 101, 403},
    {"screen with the screen key", kScreen, Given::screenKey, 101, 101},
    {"screen with the control token", kScreen, Given::controlToken, 101, 101},
    {"glance page", kGlancePage, Given::nothing, 200, 401},
    {"glance page with the ingest token", kGlancePage, Given::ingestToken, 200, 403},
    {"glance page with the screen key", kGlancePage, Given::screenKey, 200, 200},

    // Neither: health for everyone, the pairing page for this machine only.
    {"health", kHealth, Given::nothing, 200, 200},
    {"pairing page", kPairingPage, Given::nothing, 200, 404},
    {"pairing page with the control token", kPairingPage, Given::controlToken, 200, 404},
};

// "screens": "open" lets every device read the board, and nothing more.
const Case kOpenCases[] = {
    {"sessions", kSessions, Given::nothing, 200, 200},
    {"sessions with the ingest token", kSessions, Given::ingestToken, 200, 200},
    {"screen", kScreen, Given::nothing, 101, 101},
    {"glance page", kGlancePage, Given::nothing, 200, 200},
    {"read the controls", kReadControls, Given::ingestToken, 200, 403},
    {"read the controls with the control token", kReadControls, Given::controlToken, 200, 200},
    {"read the screen key", kReadPairing, Given::ingestToken, 200, 403},
    {"scrape", kScrape, Given::ingestAsBearer, 200, 403},
};

class RequestRights : public ::testing::Test {
protected:
    void SetUp() override {
        if (!other_.made()) {
            GTEST_SKIP() << "no network namespace to play another machine in (it takes root and `ip`): "
                         << other_.problem();
        }
    }
    void start(ScreensMode mode) {
        ServerOptions options{.controlToken = kControlToken, .screens = {.mode = mode, .key = kScreenKey}};
        server_ = std::make_unique<HubServer>(io_, hub_, kIngestToken, secondsSince1970, std::move(options));
        ASSERT_FALSE(server_->listen(0));
        thread_ = std::thread([this] { io_.run(); });
    }
    void TearDown() override {
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    // The answer to `call` with what `given` gives, sent to `address`.
    HttpResponse answer(const Call& call, Given given, const std::string& address) {
        const std::string host = address + ":" + std::to_string(server_->boundPort());
        if (std::string_view(call.target) == "/ws") {
            TestWebSocket screen(server_->boundPort(), "/ws", headerLines(given), "", host, address);
            return screen.handshake();
        }
        std::string request = std::string(call.method) + " " + call.target + " HTTP/1.1\r\nHost: " + host + "\r\n" +
                              headerLines(given) + "Connection: close\r\n";
        if (call.body) {
            request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(std::strlen(call.body)) +
                       "\r\n\r\n" + call.body;
        } else {
            request += "\r\n";
        }
        TestConnection connection(server_->boundPort(), address);
        connection.send(request);
        return connection.readResponse().value_or(HttpResponse{});
    }

    // The answer to a client on the other machine, which reaches the server on the link.
    HttpResponse fromNetwork(const Call& call, Given given) {
        HttpResponse answered;
        other_.run([&] { answered = answer(call, given, other_.hubAddress()); });
        return answered;
    }

    template <std::size_t N>
    void expectEach(const Case (&cases)[N]) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.onLoopback != kNotAsked) {
                EXPECT_EQ(answer(c.call, c.given, "127.0.0.1").status, c.onLoopback);
            }
            HttpResponse remote = fromNetwork(c.call, c.given);
            EXPECT_EQ(remote.status, c.fromNetwork);
            // A token the hub knows, refused for want of a right, is told apart from a wrong one.
            auto body = parseJson(remote.body);
            const bool saysIngestToken = remote.status == 403 && body && body->is_object() &&
                                         body->value("given", "") == "ingest token";
            EXPECT_EQ(saysIngestToken, remote.status == 403 && givesTheIngestToken(c.given)) << remote.body;
        }
    }

    TempFolder temp_;
    HubState state_{HubConfig(), kIngestToken, secondsSince1970, SettingsFile(temp_.path())};
    boost::asio::io_context io_;
    HubAccess hub_{state_, boost::asio::make_strand(io_)};
    std::unique_ptr<HubServer> server_;
    std::thread thread_;
    test::OtherMachine other_;
};

TEST_F(RequestRights, EachCredentialDoesItsOwnJobFromLoopbackAndFromTheNetwork) {
    start(ScreensMode::paired);
    expectEach(kCases);
}

TEST_F(RequestRights, OpenScreensOpenTheBoardAndNothingElse) {
    start(ScreensMode::open);
    expectEach(kOpenCases);
}

TEST_F(RequestRights, TheControlTokenRenewsTheScreenKeyFromTheNetwork) {
    start(ScreensMode::paired);
    HttpResponse renewed = fromNetwork(kNewScreenKey, Given::controlToken);
    ASSERT_EQ(renewed.status, 200);
    auto body = parseJson(renewed.body);
    ASSERT_TRUE(body && body->is_object());
    EXPECT_EQ((*body)["renewed"], true);
    EXPECT_EQ(fromNetwork(kSessions, Given::screenKey).status, 401) << "the old key unpaired";
}

}  // namespace
}  // namespace corvane
