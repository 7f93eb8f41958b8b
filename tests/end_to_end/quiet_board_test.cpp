// The real binary while nothing arrives: a blocked session's wait grows into
// watch and alert on the hub's own clock, every reader agrees, a push tells
// of it, and the waiting time on the screens keeps moving.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/text/json_values.h"
#include "tests/end_to_end/running_hub.h"
#include "tests/support/scripted_http_server.h"

namespace corvane::test {
namespace {

double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A Bash call of session s1 in /work/api asking for permission, received at `rx`.
std::string permissionPrompt(double rx) {
    const std::string call = R"("session_id":"s1","cwd":"/work/api","tool_name":"Bash",)"
                             R"("tool_input":{"command":"terraform apply"},"tool_use_id":"toolu_1","_rx":)" +
                             std::to_string(rx);
    return "{" + call + R"(,"hook_event_name":"PreToolUse"})" + "\n{" + call +
           R"(,"hook_event_name":"PermissionRequest"})" + "\n";
}

class QuietBoard : public RunningHub {
protected:
    void SetUp() override {}  // each test starts the hub itself

    std::string status() { return command({"control", "status"}).out; }
    // `control status`'s line once it starts with "status=`wanted` ", or the last after a long deadline.
    std::string statusOnceItIs(const std::string& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string line = status();
        while (!line.starts_with("status=" + wanted + " ") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            line = status();
        }
        return line;
    }
    std::string metrics() {
        return httpRequest(port_, "GET", "/metrics", {{"Authorization", std::string("Bearer ") + kToken}}).body;
    }
    static std::string captionOf(const Json& snapshot) {
        const Json& featured = snapshot["verdict"]["featured"];
        return featured.empty() ? "" : featured[0]["caption"].get<std::string>();
    }
};

TEST_F(QuietBoard, ABlockedSessionTurnsToAlertWithNothingArrivingAndEveryReaderSaysSo) {
    ScriptedHttpServer receiver;
    receiver.script("/hook", {.body = "{}"});
    writeFile(folder() / "config.json", R"({"notify":{"grace":1}})");
    // Blocked for a little under the ten minutes that make it critical, before this start.
    writeFile(journalFile(), permissionPrompt(wallNow() - 590));
    start({{"CC_NOTIFY_URL", receiver.origin() + "/hook"}}, std::chrono::seconds(10), {"--headless"});

    // A wait that stood before the start is shown at once, and is no news.
    const Json first = firstSnapshot();
    EXPECT_EQ(first["verdict"]["overallStatus"], "watch");
    EXPECT_EQ(first["verdict"]["headline"], "api is waiting on you.");

    EXPECT_TRUE(statusOnceItIs("alert").starts_with("status=alert ")) << hub_->standardError();
    EXPECT_NE(metrics().find("corvane_hub_active_alerts{rule=\"blocked-critical\"} 1"), std::string::npos);
    const Json later = firstSnapshot();
    EXPECT_EQ(later["verdict"]["overallStatus"], "alert");
    EXPECT_TRUE(captionOf(later).starts_with("waiting 10m")) << captionOf(later);
    ASSERT_FALSE(later["alerts"].empty());
    EXPECT_EQ(later["alerts"][0]["rule"], "blocked-critical");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (receiver.requests().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(receiver.requests().size(), 1u);
    const Json push = parseJson(ScriptedHttpServer::bodyOf(receiver.requests()[0])).value_or(Json());
    EXPECT_EQ(push["title"], "Fleet alert");
    EXPECT_EQ(push["status"], "alert");
    ASSERT_EQ(stop(), 0);
}

TEST_F(QuietBoard, TheWaitOnAnOpenScreenKeepsMovingWithNothingArriving) {
    writeFile(journalFile(), permissionPrompt(wallNow()));
    start();
    std::string firstCaption;
    std::string caption;
    {
        TestWebSocket screen(port_);
        ASSERT_TRUE(screen.accepted());
        auto frame = screen.readFrame();
        ASSERT_TRUE(frame);
        firstCaption = captionOf(parseJson(frame->payload).value_or(Json()));
        caption = firstCaption;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (caption == firstCaption && std::chrono::steady_clock::now() < deadline) {
            frame = screen.readFrame(std::chrono::seconds(30));
            if (!frame) break;
            caption = captionOf(parseJson(frame->payload).value_or(Json()));
        }
    }
    EXPECT_TRUE(firstCaption.starts_with("waiting ")) << firstCaption;
    EXPECT_NE(caption, firstCaption) << "the caption froze at " << firstCaption;
    EXPECT_TRUE(caption.starts_with("waiting ")) << caption;
    ASSERT_EQ(stop(), 0);
}

}  // namespace
}  // namespace corvane::test
