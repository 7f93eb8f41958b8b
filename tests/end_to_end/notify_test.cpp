// Notifications from the real binary: a scripted webhook receiver on loopback,
// over http and over https with a certificate authority made for the test,
// receives exactly the expected pushes; a receiver that hangs or fails never
// slows ingest down.
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "core/text/json_values.h"
#include "tests/end_to_end/running_hub.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/test_certificates.h"

namespace corvane::test {
namespace {

const char* kSecret = "Bearer n0tify-s3cret";

// The agent's own body for `event` of session s1 in /work/api, with `extra` keys.
std::string hookBody(const std::string& event, const std::string& extra = "") {
    return R"({"session_id":"s1","cwd":"/work/api","hook_event_name":")" + event + "\"" + extra + "}";
}

// The keys of a Bash call, as the agent sends them with each tool event.
std::string bashCall(int id) {
    return R"(,"tool_name":"Bash","tool_input":{"command":"npm test"},"tool_use_id":"toolu_)" + std::to_string(id) +
           "\"";
}

class Notifications : public RunningHub {
protected:
    void SetUp() override {}  // each test starts the hub with its receiver

    // Starts the hub (`binary`) pushing to `receiver` with a grace of one second.
    void startPushingTo(const ScriptedHttpServer& receiver, std::map<std::string, std::string> environment = {},
                        const std::filesystem::path& binary = CORVANE_HUB_BINARY) {
        writeFile(folder() / "config.json",
                  R"({"notify":{"grace":1,"headers":{"Authorization":")" + std::string(kSecret) + R"("}}})");
        environment["CC_NOTIFY_URL"] = receiver.origin() + "/hook";
        start(std::move(environment), std::chrono::seconds(10), {"--headless"}, binary);
    }

    void hook(const std::string& event, const std::string& extra = "") {
        ASSERT_EQ(post("/webhooks/claude", hookBody(event, extra)).status, 200);
    }

    // The pushes received once there are `count` (or after 15 s), as JSON.
    static std::vector<Json> pushes(const ScriptedHttpServer& receiver, std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (receiver.requests().size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::vector<Json> out;
        for (const auto& request : receiver.requests()) {
            out.push_back(parseJson(ScriptedHttpServer::bodyOf(request)).value_or(Json()));
        }
        return out;
    }

    // A session that blocks past the grace and is answered late, then fails
    // its tools until the fleet turns to alert.
    void blockThenFail(const ScriptedHttpServer& receiver) {
        // A permission prompt, as the agent reports it.
        hook("SessionStart", R"(,"source":"startup")");
        hook("PreToolUse", bashCall(1));
        hook("PermissionRequest", bashCall(1));
        hook("Notification",
             R"(,"message":"Claude needs your permission to use Bash","notification_type":"permission_prompt")");
        auto told = pushes(receiver, 1);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], Json({{"title", "api s1 needs you"},
                                 {"message", "Bash: npm test"},
                                 {"status", "watch"},
                                 {"session", "s1"},
                                 {"url", told[0]["url"]}}));
        EXPECT_TRUE(told[0]["url"].get<std::string>().ends_with(":" + std::to_string(port_) + "/classic#session=s1"));
        EXPECT_NE(receiver.requests()[0].find(std::string("Authorization: ") + kSecret + "\r\n"), std::string::npos);

        hook("PostToolUse", bashCall(1));  // answered, late
        // Every tool call fails from here: eight in a row make the session's
        // health bad, and the status needs three builds in a row to escalate.
        for (int id = 2; id <= 11; ++id) {
            hook("PreToolUse", bashCall(id));
            hook("PostToolUseFailure", bashCall(id) + R"(,"error":"exit code 1")");
        }
        told = pushes(receiver, 2);
        ASSERT_EQ(told.size(), 2u);
        EXPECT_EQ(told[1]["title"], "Fleet alert");
        EXPECT_EQ(told[1]["status"], "alert");
        EXPECT_FALSE(told[1].contains("session"));
        EXPECT_FALSE(told[1]["message"].get<std::string>().empty());

        // Nothing else is on its way: a stray needs-you would come within the grace.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(receiver.requests().size(), 2u);
        std::string log = hub_->standardError();
        EXPECT_EQ(log.find("s3cret"), std::string::npos) << "header values never reach the log";
        EXPECT_NE(log.find("notifications: push to " + receiver.origin() + "/… (json form, 1 extra header)"),
                  std::string::npos)
            << log;
    }
};

TEST_F(Notifications, AWebhookOverHttpHearsOfTheBlockAndTheAlertOnce) {
    ScriptedHttpServer receiver;
    receiver.script("/hook", {.body = "{}"});
    startPushingTo(receiver);
    blockThenFail(receiver);
}

TEST_F(Notifications, AWebhookOverHttpsIsReachedThroughItsTrustedAuthority) {
    TestCertificates certificates;
    ASSERT_TRUE(certificates.made()) << "the openssl command failed";
    ScriptedHttpServer receiver(ScriptedHttpServer::Tls{certificates.certificate(), certificates.privateKey()});
    receiver.script("/hook", {.body = "{}"});
    startPushingTo(receiver, {{"SSL_CERT_FILE", certificates.authority()}});
    blockThenFail(receiver);
}

TEST_F(Notifications, WithoutItsHttpsModuleAPushSaysWhyAndPlainHttpStillServes) {
    TestCertificates certificates;
    ASSERT_TRUE(certificates.made()) << "the openssl command failed";
    ScriptedHttpServer receiver(ScriptedHttpServer::Tls{certificates.certificate(), certificates.privateKey()});
    receiver.script("/hook", {.body = "{}"});
    // The binary alone, with no module beside it nor in an install's module folder.
    TempFolder alone;
    const auto binary = alone.path() / "bin" / "corvane-hub";
    std::filesystem::create_directories(binary.parent_path());
    std::filesystem::copy_file(CORVANE_HUB_BINARY, binary);
    startPushingTo(receiver, {{"SSL_CERT_FILE", certificates.authority()}}, binary);

    hook("SessionStart", R"(,"source":"startup")");
    hook("PreToolUse", bashCall(1));
    hook("PermissionRequest", bashCall(1));
    hook("Notification",
         R"(,"message":"Claude needs your permission to use Bash","notification_type":"permission_prompt")");
    EXPECT_EQ(get("/healthz").status, 200);
    // Four attempts, the last after backoffs of 2, 8 and 30 seconds.
    const std::string reason = "https needs corvane-hub-tls.so: not found in ";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (hub_->standardError().find(reason) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(hub_->standardError().find(reason), std::string::npos) << hub_->standardError();
    EXPECT_TRUE(receiver.requests().empty());
}

class IngestBesideAFailingReceiver : public Notifications {
protected:
    // The slowest post→frame time over a few events, each of which also
    // blocks a new session (so pushes keep going out). Every run blocks
    // sessions of its own: the journal keeps the earlier runs' ones blocked.
    std::chrono::milliseconds slowestPostToFrame(int events) {
        ++run_;
        TestWebSocket screen(port_);
        EXPECT_TRUE(screen.accepted());
        EXPECT_TRUE(screen.readFrame());
        std::chrono::milliseconds slowest{0};
        for (int i = 0; i < events; ++i) {
            std::string body = R"({"session_id":"run)" + std::to_string(run_) + "-" + std::to_string(i) +
                               R"(","cwd":"/work/api","hook_event_name":"Notification",)"
                               R"("notification_type":"permission_prompt"})";
            auto sent = std::chrono::steady_clock::now();
            EXPECT_EQ(post("/webhooks/claude", body).status, 200);
            EXPECT_TRUE(screen.readFrame(std::chrono::seconds(10)));
            slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - sent));
            // Past the grace, so each block is pushed while the next one is posted.
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        }
        return slowest;
    }

    int run_ = 0;
};

TEST_F(IngestBesideAFailingReceiver, AHangingOrFailingReceiverNeverSlowsIngest) {
    ScriptedHttpServer healthy;
    healthy.script("/hook", {.body = "{}"});
    startPushingTo(healthy);
    auto baseline = slowestPostToFrame(3);
    ASSERT_EQ(stop(), 0);

    for (bool hangs : {true, false}) {
        SCOPED_TRACE(hangs ? "hangs" : "answers 500");
        ScriptedHttpServer failing;
        failing.script("/hook", hangs ? ScriptedHttpServer::Reply{.never = true}
                                      : ScriptedHttpServer::Reply{.status = 500, .body = "{}"});
        startPushingTo(failing);
        auto slowest = slowestPostToFrame(3);
        // Generous on purpose: a busy machine may be slow, but a push in the
        // way would cost its whole 10 s bound.
        EXPECT_LT(slowest, baseline + std::chrono::seconds(2)) << "baseline " << baseline.count() << " ms";
        if (!hangs) {
            // The first push and its retry 2 s later, the same message both times.
            auto told = pushes(failing, 2);
            ASSERT_GE(told.size(), 2u);
            EXPECT_EQ(told[0], told[1]);
        }
        ASSERT_EQ(stop(), 0) << "a push in progress does not hold the stop up";
    }
}

}  // namespace
}  // namespace corvane::test
