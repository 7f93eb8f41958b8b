// The controls of a headless hub, over HTTP and through `corvane-hub control`:
// every key reaches the screens, bad requests change nothing, and only the
// token holder on the hub's own origin may use them.
#include "tests/end_to_end/running_hub.h"

namespace corvane::test {
namespace {

const Json kFreshControls = Json::parse(
    R"({"demo":null,"llm":false,"notify":true,"paused":false,"segmentHold":28.0,"status":"healthy","view":"glance"})");

class HubControl : public RunningHub {
protected:
    HttpResponse control(std::optional<std::string> body, std::map<std::string, std::string> headers = {}) {
        headers.try_emplace("x-cc-token", kToken);
        return httpRequest(port_, body ? "POST" : "GET", "/control", headers, std::move(body));
    }
    Json controls() { return parseJson(control(std::nullopt).body).value_or(Json()); }
};

Json jsonOf(const HttpResponse& response) { return parseJson(response.body).value_or(Json()); }

Json nextSnapshot(TestWebSocket& screen) {
    auto frame = screen.readFrame();
    return frame ? parseJson(frame->payload).value_or(Json()) : Json();
}

TEST_F(HubControl, GetAnswersEveryControlAsJson) {
    HttpResponse answer = control(std::nullopt);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers["content-type"], "application/json");
    EXPECT_EQ(jsonOf(answer), kFreshControls);
}

TEST_F(HubControl, EachKeyReachesEveryScreenAndTheSettingsFile) {
    TestWebSocket screen(port_);
    ASSERT_TRUE(screen.accepted());
    nextSnapshot(screen);

    struct Step {
        const char* body;
        const char* key;
        Json value;                         // in the answer
        const char* snapshotPointer;        // what the next snapshot shows
        Json shown;                         // there (null: the key is absent)
    } steps[] = {
        {R"({"view":"detail"})", "view", "detail", "/display/boardView", "detail"},
        {R"({"segmentHold":12.5})", "segmentHold", 12.5, "/display/segmentHold", 12.5},
        {R"({"llm":true})", "llm", true, "/verdict/source", "template"},
        {R"({"llm":false})", "llm", false, "/verdict/source", "template"},
        {R"({"paused":true})", "paused", true, "/paused", true},
        {R"({"paused":false})", "paused", false, "/paused", nullptr},
        {R"({"view":"glance"})", "view", "glance", "/display/boardView", "glance"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.body);
        HttpResponse answer = control(step.body);
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(jsonOf(answer)[step.key], step.value);
        Json snapshot = nextSnapshot(screen);
        Json::json_pointer pointer(step.snapshotPointer);
        EXPECT_EQ(snapshot.contains(pointer) ? snapshot[pointer] : Json(), step.shown) << snapshot.dump();
    }
    Json stored = parseJson(readFile(folder() / "config.json")).value_or(Json());
    EXPECT_EQ(stored["boardView"], "glance");
    EXPECT_EQ(stored["segmentHold"], "12.5");
    EXPECT_EQ(stored["llmVerdict"], "off");
}

TEST_F(HubControl, EachDemoWorldShowsItsStatusOnItsFirstSnapshot) {
    TestWebSocket screen(port_);
    ASSERT_TRUE(screen.accepted());
    nextSnapshot(screen);
    const std::pair<const char*, const char*> worlds[] = {
        {"healthy", "healthy"}, {"watch", "watch"}, {"alert", "alert"}, {"staleFeed", "alert"}, {"quotaPressure", "alert"},
    };
    for (const auto& [world, status] : worlds) {
        SCOPED_TRACE(world);
        HttpResponse answer = control(std::string(R"({"demo":")") + world + "\"}");
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(jsonOf(answer)["demo"], world);
        EXPECT_EQ(jsonOf(answer)["status"], status);
        EXPECT_EQ(nextSnapshot(screen)["verdict"]["overallStatus"], status);
    }
    // Live hooks wait while a world shows; "off" brings the live board back.
    ASSERT_EQ(post("/webhooks/claude", R"({"session_id":"live","hook_event_name":"UserPromptSubmit"})").status, 200);
    EXPECT_EQ(jsonOf(control(R"({"demo":"off"})"))["demo"], nullptr);
    nextSnapshot(screen);
    ASSERT_EQ(post("/webhooks/claude", R"({"session_id":"live","hook_event_name":"UserPromptSubmit"})").status, 200);
    Json live = nextSnapshot(screen);
    EXPECT_TRUE(std::any_of(live["sessions"].begin(), live["sessions"].end(),
                            [](const Json& session) { return session["id"] == "live"; }))
        << live.dump();
}

TEST_F(HubControl, ABadBodyIsRefusedWholeAndChangesNothing) {
    TestWebSocket screen(port_);
    ASSERT_TRUE(screen.accepted());
    nextSnapshot(screen);
    struct Case {
        const char* body;
        const char* named;  // what the message names
    } cases[] = {
        {R"({"view":"detail","volume":11})", "\"volume\""},
        {R"({"view":"detail","paused":"yes"})", "\"paused\""},
        {R"({"demo":"Alert"})", "\"demo\""},
        {R"({"segmentHold":0})", "\"segmentHold\""},
        {R"({"status":"healthy"})", "\"status\""},
        {"paused=true", "JSON object"},
        {R"([{"paused":true}])", "JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        HttpResponse answer = control(c.body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.headers["content-type"], "application/json");
        std::string message = jsonOf(answer).value("error", "");
        EXPECT_NE(message.find(c.named), std::string::npos) << answer.body;
    }
    EXPECT_EQ(controls(), kFreshControls);
    // Nothing was pushed for them: the next frame is the next good change.
    ASSERT_EQ(control(R"({"segmentHold":45})").status, 200);
    EXPECT_EQ(nextSnapshot(screen)["display"]["segmentHold"], 45.0);
}

TEST_F(HubControl, OnlyTheTokenHolderOnTheHubsOwnOriginMayUseIt) {
    // The test client names the host 127.0.0.1 (no port), as the hub's own page would be at port 80.
    const std::string host = "127.0.0.1";
    struct Case {
        const char* name;
        std::optional<std::string> body;
        std::map<std::string, std::string> headers;
        int status;
    } cases[] = {
        {"read without token", std::nullopt, {{"x-cc-token", ""}}, 403},
        {"set without token", R"({"paused":true})", {{"x-cc-token", ""}}, 403},
        {"set with a wrong token", R"({"paused":true})", {{"x-cc-token", "TEST-TOKEN"}}, 403},
        {"set from another site", R"({"paused":true})", {{"Origin", "http://evil.example"}}, 403},
        {"read from another site", std::nullopt, {{"Origin", "http://evil.example"}}, 403},
        {"set from the hub's own page", R"({"view":"glance"})", {{"Origin", "http://" + host}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto headers = c.headers;
        if (headers.count("x-cc-token") && headers["x-cc-token"].empty()) {
            headers.erase("x-cc-token");
            EXPECT_EQ(httpRequest(port_, c.body ? "POST" : "GET", "/control", headers, c.body).status, c.status);
            continue;
        }
        EXPECT_EQ(control(c.body, headers).status, c.status);
    }
    EXPECT_EQ(controls(), kFreshControls);
}

TEST_F(HubControl, TheVerbSetsEveryKeyAndPrintsTheHubsControls) {
    struct Case {
        std::vector<std::string> arguments;
        const char* printed;
    } cases[] = {
        {{"control", "status"}, "status=healthy demo=off llm=false notify=true paused=false segmentHold=28.0 view=glance\n"},
        {{"control", "view", "detail"}, "status=healthy demo=off llm=false notify=true paused=false segmentHold=28.0 view=detail\n"},
        {{"control", "pause"}, "status=healthy demo=off llm=false notify=true paused=true segmentHold=28.0 view=detail\n"},
        {{"control", "resume"}, "status=healthy demo=off llm=false notify=true paused=false segmentHold=28.0 view=detail\n"},
        {{"control", "demo", "watch"}, "status=watch demo=watch llm=false notify=true paused=false segmentHold=28.0 view=detail\n"},
        {{"control", "demo", "off"}, "status=healthy demo=off llm=false notify=true paused=false segmentHold=28.0 view=detail\n"},
        {{"control", "llm", "on"}, "status=healthy demo=off llm=true notify=true paused=false segmentHold=28.0 view=detail\n"},
        {{"control", "llm", "off"}, "status=healthy demo=off llm=false notify=true paused=false segmentHold=28.0 view=detail\n"},
        {{"control", "notify", "off"}, "status=healthy demo=off llm=false notify=false paused=false segmentHold=28.0 view=detail\n"},
        {{"control", "notify", "on"}, "status=healthy demo=off llm=false notify=true paused=false segmentHold=28.0 view=detail\n"},
        {{"control", "hold", "45"}, "status=healthy demo=off llm=false notify=true paused=false segmentHold=45.0 view=detail\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        CommandRun run = command(c.arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, c.printed);
    }
    EXPECT_EQ(controls()["segmentHold"], 45.0);
}

TEST_F(HubControl, TheVerbFailsWithTheHubsMessage) {
    std::uint16_t closed = freeLoopbackPort();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        const char* message;
    } cases[] = {
        {"a hold of zero", {"control", "hold", "0"}, {},
         "corvane-hub control: the hub refused: \"segmentHold\" must be a number from 3 to 3600 seconds\n"},
        {"a hold past an hour", {"control", "hold", "2200000"}, {},
         "corvane-hub control: the hub refused: \"segmentHold\" must be a number from 3 to 3600 seconds\n"},
        {"no such world", {"control", "demo", "calm"}, {}, "corvane-hub control: the hub refused: \"demo\" must be"},
        {"a wrong token", {"control", "pause"}, {{"CC_TOKEN", "wrong"}}, "refused the token (403)"},
        {"no hub there", {"control", "status"}, {{"CC_HUB_URL", "http://127.0.0.1:" + std::to_string(closed)}},
         "corvane-hub control: cannot reach the hub at http://127.0.0.1:"},
        {"an address of another kind", {"control", "status"}, {{"CC_HUB_URL", "ftp://hub.example"}},
         "corvane-hub control: CC_HUB_URL is not an http:// or https:// URL\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandRun run = command(c.arguments, c.environment);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(controls(), kFreshControls);
}

}  // namespace
}  // namespace corvane::test
