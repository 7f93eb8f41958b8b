// Answering an agent's prompts from a paired device: an agent wired by
// `wire --answer`, played by running exactly the commands its settings file
// then holds, against the real hub, and a device paired by `control pair
// --answer` answering over loopback as a script would (the page's own way is
// the browser test's).
#include <future>
#include <regex>

#include "tests/end_to_end/running_hub.h"
#include "tests/end_to_end/shell_command.h"
#include "tests/support/scripted_http_server.h"

namespace corvane::test {
namespace {

constexpr const char* kSession = "a11ce0de-5b1d-4e8a-9c0f-2d6b8e4a1c37";

const Json kSuggestion = {{"type", "addRules"},
                          {"rules", {{{"toolName", "Bash"}, {"ruleContent", "npm publish:*"}}}},
                          {"behavior", "allow"},
                          {"destination", "localSettings"}};

Json permissionBody(const std::string& command) {
    return {{"hook_event_name", "PermissionRequest"},
            {"tool_name", "Bash"},
            {"tool_input", {{"command", command}, {"description", "Publish"}}},
            {"permission_suggestions", {kSuggestion}}};
}

const Json kQuestion = {{"hook_event_name", "PermissionRequest"},
                        {"tool_name", "AskUserQuestion"},
                        {"tool_input",
                         {{"questions",
                           {{{"question", "Which registry?"},
                             {"header", "Registry"},
                             {"multiSelect", false},
                             {"options", {{{"label", "npm"}}, {{"label", "GitHub"}}}}}}}}}};

std::string bodyOfPrompt() {
    Json body = permissionBody("npm publish");
    body["session_id"] = kSession;
    body["cwd"] = "/home/dev/payments";
    body["_prompt"] = {{"subject", "npm publish"}, {"suggestions", Json::array()}};
    return compactJson(body);
}

class AnsweringAgent : public RunningHub {
protected:
    void SetUp() override {
        RunningHub::SetUp();
        writeFile(settingsFile(), "{}");
        ShellResult wired = corvane("wire --answer");
        ASSERT_EQ(wired.exitStatus, 0) << wired.out << wired.err;
        device_ = pairDevice("Pixel");
        ASSERT_EQ(device_.size(), 32u);
    }

    std::filesystem::path settingsFile() const { return agentHome_.path() / ".claude" / "settings.json"; }
    std::map<std::string, std::string> userEnvironment() const {
        return {{"PATH", "/usr/bin:/bin"}, {"HOME", agentHome_.path().string()}, {"XDG_DATA_HOME", data_.path().string()}};
    }
    ShellResult corvane(const std::string& arguments) {
        return runShell(std::string(CORVANE_HUB_BINARY) + " " + arguments, "", userEnvironment());
    }
    Json settings() const { return parseJson(readFile(settingsFile())).value_or(Json()); }

    // The key from the detail address `control pair --answer` prints.
    std::string pairDevice(const std::string& name) {
        ShellResult paired = corvane("control pair --answer --name " + name);
        EXPECT_EQ(paired.exitStatus, 0) << paired.err;
        std::smatch found;
        if (!std::regex_search(paired.out, found, std::regex("/classic\\?device=([0-9a-f]+)&pin"))) return "";
        return found[1];
    }

    // The agent's body for `event` with the session's common keys.
    static std::string bodyOf(Json body) {
        body["session_id"] = kSession;
        body["cwd"] = "/home/dev/payments";
        body["permission_mode"] = "default";
        return compactJson(body);
    }

    // Every command hook the settings hold for the body's event, run as the agent would.
    std::vector<std::string> commandsFor(const std::string& event) const {
        std::vector<std::string> commands;
        const Json all = settings();
        for (const auto& group : all["hooks"][event]) {
            for (const auto& entry : group["hooks"]) commands.push_back(entry["command"]);
        }
        return commands;
    }
    void hook(const Json& body) {
        for (const std::string& command : commandsFor(body["hook_event_name"])) {
            ShellResult run = runShell(command, bodyOf(body), userEnvironment());
            EXPECT_EQ(run.exitStatus, 0) << run.err;
            EXPECT_EQ(run.out, "");
        }
    }
    // The PermissionRequest hook, which waits: run beside the test.
    std::future<ShellResult> heldHook(const Json& body) {
        auto commands = commandsFor("PermissionRequest");
        EXPECT_EQ(commands.size(), 1u);
        std::string command = commands.empty() ? "true" : commands[0];
        return std::async(std::launch::async, [command, input = bodyOf(body), environment = userEnvironment()] {
            return runShell(command, input, environment, std::chrono::seconds(60));
        });
    }
    // The held prompt once screens see it.
    Json waitingPrompt(std::size_t count = 1) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        Json snapshot;
        do {
            snapshot = firstSnapshot();
            if (snapshot.contains("prompts") && snapshot["prompts"].size() == count) return snapshot["prompts"].back();
        } while (std::chrono::steady_clock::now() < deadline);
        return Json();
    }
    HttpResponse answer(Json body, std::map<std::string, std::string> headers) {
        return httpRequest(port_, "POST", "/answer", headers, compactJson(body));
    }
    HttpResponse answerAsDevice(const std::string& id, Json choice) {
        choice["prompt"] = id;
        return answer(choice, {{"Authorization", "Bearer " + device_}});
    }
    // The decision the hook printed, as the agent reads it.
    static Json decisionOf(const ShellResult& run) {
        auto output = parseJson(run.out);
        if (!output) return Json();
        EXPECT_EQ((*output)["hookSpecificOutput"]["hookEventName"], "PermissionRequest");
        return (*output)["hookSpecificOutput"]["decision"];
    }

    TempFolder agentHome_;
    std::string device_;
};

TEST_F(AnsweringAgent, WireMakesOnlyThePermissionHookWaitAboveTheHold) {
    const Json entry = settings()["hooks"]["PermissionRequest"][0]["hooks"][0];
    EXPECT_EQ(entry["command"], std::string(CORVANE_HUB_BINARY) + " hook --answer");
    EXPECT_FALSE(entry.contains("async"));
    EXPECT_EQ(entry["timeout"], 660) << "a minute above the default hold of ten minutes";
    EXPECT_EQ(settings()["hooks"]["PreToolUse"][0]["hooks"][0]["async"], true);
    ShellResult unwired = corvane("unwire");
    ASSERT_EQ(unwired.exitStatus, 0) << unwired.err;
    EXPECT_FALSE(settings().contains("hooks"));
}

TEST_F(AnsweringAgent, APersonsAnswerReachesTheHookAsTheAgentsDecision) {
    Json forSession = kSuggestion;
    forSession["destination"] = "session";
    struct Case {
        const char* name;
        Json body;
        Json choice;
        Json decision;
    } cases[] = {
        {"allow", permissionBody("npm publish"), {{"choice", "allow"}}, {{"behavior", "allow"}}},
        {"deny with a reason", permissionBody("npm publish --tag next"),
         {{"choice", "deny"}, {"reason", "not today"}},
         {{"behavior", "deny"}, {"message", "Denied from the hub: not today"}, {"interrupt", false}}},
        {"allow for the session", permissionBody("npm publish --dry-run"), {{"choice", "allowForSession"}},
         {{"behavior", "allow"}, {"updatedPermissions", Json::array({forSession})}}},
        {"a question's option", kQuestion, {{"choice", "answer"}, {"answers", {{"Which registry?", "GitHub"}}}},
         {{"behavior", "allow"},
          {"updatedInput", {{"questions", kQuestion["tool_input"]["questions"]}, {"answers", {{"Which registry?", "GitHub"}}}}}}},
    };
    hook({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "release it"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hook({{"hook_event_name", "PreToolUse"}, {"tool_name", c.body["tool_name"]}, {"tool_input", c.body["tool_input"]},
              {"tool_use_id", std::string("toolu_") + c.name}});
        auto held = heldHook(c.body);
        Json prompt = waitingPrompt();
        ASSERT_TRUE(prompt.is_object());
        EXPECT_EQ(prompt["session"], kSession);
        EXPECT_EQ(prompt["cwd"], "/home/dev/payments");
        HttpResponse answered = answerAsDevice(prompt["id"], c.choice);
        EXPECT_EQ(answered.status, 200) << answered.body;
        ShellResult run = held.get();
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(decisionOf(run), c.decision) << run.out;
        EXPECT_EQ(answerAsDevice(prompt["id"], c.choice).status, 409) << "a prompt is answered once";
        if (c.choice["choice"] != "deny") {
            hook({{"hook_event_name", "PostToolUse"}, {"tool_name", c.body["tool_name"]},
                  {"tool_input", c.body["tool_input"]}, {"tool_use_id", std::string("toolu_") + c.name}});
        }
    }
    const std::string journal = readFile(journalFile());
    EXPECT_NE(journal.find("\"source\":\"hub:Pixel\""), std::string::npos) << "every answer is journaled";
    EXPECT_NE(hub_->standardError().find("answer: Bash in session a11ce0de allowed from 'Pixel'"), std::string::npos)
        << hub_->standardError();
    auto timeline = get(std::string("/api/sessions/") + kSession + "/timeline");
    EXPECT_NE(timeline.body.find("from 'Pixel'"), std::string::npos) << timeline.body;
}

TEST_F(AnsweringAgent, EveryOtherEndLetsTheHookGoWithNoDecision) {
    // Answered at the terminal: the call's result lets the held hook go.
    hook({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "release it"}});
    auto local = heldHook(permissionBody("npm publish"));
    ASSERT_TRUE(waitingPrompt().is_object());
    hook({{"hook_event_name", "PostToolUse"}, {"tool_name", "Bash"},
          {"tool_input", permissionBody("npm publish")["tool_input"]}, {"tool_use_id", "t1"}});
    ShellResult answeredThere = local.get();
    EXPECT_EQ(answeredThere.exitStatus, 0);
    EXPECT_EQ(answeredThere.out, "");

    // The session's end.
    auto ended = heldHook(permissionBody("npm publish"));
    ASSERT_TRUE(waitingPrompt().is_object());
    hook({{"hook_event_name", "SessionEnd"}, {"reason", "prompt_input_exit"}});
    EXPECT_EQ(ended.get().out, "");

    // A hub stopped mid-hold, and then one that is down.
    auto stopped = heldHook(permissionBody("npm publish"));
    Json prompt = waitingPrompt();
    ASSERT_TRUE(prompt.is_object());
    ASSERT_EQ(stop(), 0);
    ShellResult whenStopped = stopped.get();
    EXPECT_EQ(whenStopped.exitStatus, 0);
    EXPECT_EQ(whenStopped.out, "");
    ShellResult whenDown = heldHook(permissionBody("npm publish")).get();
    EXPECT_EQ(whenDown.exitStatus, 0);
    EXPECT_EQ(whenDown.out, "");
    EXPECT_LT(whenDown.elapsed, std::chrono::seconds(1));

    // After the restart the old prompt is gone: no answer reaches anything.
    start();
    EXPECT_EQ(answerAsDevice(prompt["id"], {{"choice", "allow"}}).status, 409);
}

TEST_F(AnsweringAgent, AHoldThatRunsOutGivesNoDecision) {
    ASSERT_EQ(stop(), 0);
    Json config = parseJson(readFile(folder() / "config.json")).value_or(Json::object());
    config["answerHold"] = "1";
    writeFile(folder() / "config.json", compactJson(config));
    start();
    ShellResult run = heldHook(permissionBody("npm publish")).get();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "");
}

TEST_F(AnsweringAgent, OnlyAnAnsweringDeviceOfThisHubAnswers) {
    auto held = heldHook(permissionBody("npm publish"));
    Json prompt = waitingPrompt();
    ASSERT_TRUE(prompt.is_object());
    const std::string id = prompt["id"];
    const std::string screenKey = readFile(folder() / "screen-key").substr(0, 16);
    const std::string controlToken = parseJson(readFile(folder() / "config.json")).value()["controlToken"];
    const std::string revoked = pairDevice("old-tablet");
    ASSERT_EQ(corvane("control unpair old-tablet").exitStatus, 0);
    const Json allow = {{"prompt", id}, {"choice", "allow"}};
    struct Case {
        const char* name;
        std::map<std::string, std::string> headers;
        int status;
    } cases[] = {
        {"nothing", {}, 403},
        {"the screen key", {{"Authorization", "Bearer " + screenKey}, {"Cookie", "corvane_screen=" + screenKey}}, 403},
        {"the ingest token", {{"x-cc-token", kToken}}, 403},
        {"the control token", {{"Authorization", "Bearer " + controlToken}}, 403},
        {"a revoked device", {{"Authorization", "Bearer " + revoked}}, 403},
        {"a foreign page", {{"Authorization", "Bearer " + device_}, {"Origin", "http://evil.example"}}, 403},
        {"a cookie without the hub's Origin", {{"Cookie", "corvane_device=" + device_}}, 403},
        {"a cookie from another site", {{"Cookie", "corvane_device=" + device_}, {"Origin", "http://evil.example"}}, 403},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(allow, c.headers).status, c.status) << c.name;
    EXPECT_EQ(answer({{"prompt", "0123456789abcdef0123456789abcdef"}, {"choice", "allow"}},
                     {{"Authorization", "Bearer " + device_}})
                  .status,
              409)
        << "a prompt that is not held";
    EXPECT_EQ(answer({{"prompt", id}, {"choice", "answer"}, {"answers", {{"q", "a"}}}},
                     {{"Authorization", "Bearer " + device_}})
                  .status,
              400);
    EXPECT_EQ(waitingPrompt()["id"], id) << "still waiting after every refusal";

    // The page's own way: the cookie with the hub's Origin (the test client's Host has no port).
    auto byPage = answer(allow, {{"Cookie", "corvane_device=" + device_}, {"Origin", "http://127.0.0.1"}});
    EXPECT_EQ(byPage.status, 200) << byPage.body;
    EXPECT_EQ(decisionOf(held.get()), (Json{{"behavior", "allow"}}));
}

TEST_F(AnsweringAgent, DevicesAreListedAndRevokedByName) {
    ShellResult listed = corvane("control devices");
    EXPECT_EQ(listed.exitStatus, 0);
    EXPECT_NE(listed.out.find("Pixel  paired "), std::string::npos) << listed.out;
    EXPECT_EQ(readFile(folder() / "answer-devices").find(device_), std::string::npos) << "kept hashed";
    EXPECT_EQ(httpRequest(port_, "GET", "/answer/device", {{"Authorization", "Bearer " + device_}}).body,
              R"({"device":"Pixel"})");
    // When it was last seen outlives a restart.
    ASSERT_EQ(stop(), 0);
    start();
    ShellResult relisted = corvane("control devices");
    EXPECT_NE(relisted.out.find("Pixel  paired "), std::string::npos) << relisted.out;
    EXPECT_NE(relisted.out.find("  last seen 20"), std::string::npos) << relisted.out;
    ASSERT_EQ(corvane("control unpair Pixel").exitStatus, 0);
    EXPECT_EQ(httpRequest(port_, "GET", "/answer/device", {{"Authorization", "Bearer " + device_}}).status, 403);
    EXPECT_NE(corvane("control unpair Pixel").exitStatus, 0);
}

TEST_F(AnsweringAgent, UnpairingEndsTheDevicesOpenPagesAtOnce) {
    auto byCookie = std::make_unique<TestWebSocket>(port_, "/ws", "Cookie: corvane_device=" + device_ + "\r\n");
    auto byBearer = std::make_unique<TestWebSocket>(port_, "/ws", "Authorization: Bearer " + device_ + "\r\n");
    const std::string other = pairDevice("tablet");
    auto otherDevice = std::make_unique<TestWebSocket>(port_, "/ws", "Authorization: Bearer " + other + "\r\n");
    auto screen = std::make_unique<TestWebSocket>(port_);
    for (TestWebSocket* page : {byCookie.get(), byBearer.get(), otherDevice.get(), screen.get()}) {
        ASSERT_TRUE(page->accepted());
        ASSERT_TRUE(page->readFrame()) << "the first snapshot";
    }

    ASSERT_EQ(corvane("control unpair Pixel").exitStatus, 0);
    for (TestWebSocket* gone : {byCookie.get(), byBearer.get()}) {
        std::optional<TestWebSocket::Frame> frame;
        do {
            frame = gone->readFrame(10s);
        } while (frame && frame->opcode != 8);
        ASSERT_TRUE(frame) << "a close frame";
        EXPECT_EQ(frame->closeCode(), 1001);
    }
    // Pages of another device, and screens, read on.
    ASSERT_EQ(post("/webhooks/claude", R"({"session_id":"after-unpair","hook_event_name":"SessionStart"})").status, 200);
    for (TestWebSocket* page : {otherDevice.get(), screen.get()}) {
        std::optional<TestWebSocket::Frame> frame;
        do {
            frame = page->readFrame(10s);
        } while (frame && frame->payload.find("after-unpair") == std::string::npos);
        EXPECT_TRUE(frame) << "still reading";
    }
}

// With "notify"."actions" on, the push of a held prompt carries Allow and Deny,
// each a one-time address that answers that prompt alone.
TEST(PushActions, AnswerTheirOnePromptOnce) {
    ScriptedHttpServer receiver;
    TempFolder data;
    const std::uint16_t port = freeLoopbackPort();
    std::filesystem::create_directories(data.path() / "CorvaneHub");
    std::ofstream(data.path() / "CorvaneHub" / "config.json") << R"({"notify":{"grace":1,"actions":true}})";
    HubProcess hub(data.path(), {{"CC_PORT", std::to_string(port)}, {"CC_TOKEN", kToken},
                                 {"CC_NOTIFY_URL", receiver.origin() + "/hook"}},
                   {"--headless"});
    ASSERT_TRUE(hub.waitUntilListening(port)) << hub.standardError();
    const std::string body = bodyOfPrompt();
    auto held = std::async(std::launch::async, [port, body] {
        return httpRequest(port, "POST", "/webhooks/claude/permission", {{"x-cc-token", kToken}}, body);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (receiver.requests().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(receiver.requests().empty()) << hub.standardError();
    Json push = parseJson(ScriptedHttpServer::bodyOf(receiver.requests()[0])).value_or(Json());
    ASSERT_EQ(push["actions"].size(), 2u) << push.dump();
    EXPECT_EQ(push["actions"][0]["label"], "Allow");
    EXPECT_EQ(push["actions"][1]["method"], "POST");
    auto pathOf = [](const Json& action) {
        const std::string url = action["url"];
        return url.substr(url.find('/', url.find("://") + 3));
    };
    EXPECT_EQ(httpRequest(port, "POST", pathOf(push["actions"][0]), {{"Origin", "http://evil.example"}}, "").status, 403);
    EXPECT_EQ(httpRequest(port, "POST", pathOf(push["actions"][0]), {}, "").status, 200);
    EXPECT_EQ(held.get().body, R"({"decision":"allow"})");
    EXPECT_EQ(httpRequest(port, "POST", pathOf(push["actions"][0]), {}, "").status, 409) << "used once";
    EXPECT_EQ(httpRequest(port, "POST", pathOf(push["actions"][1]), {}, "").status, 409) << "spent with its prompt";
    EXPECT_NE(hub.standardError().find("allowed from 'the push'"), std::string::npos) << hub.standardError();
    hub.stop(SIGTERM);
}

}  // namespace
}  // namespace corvane::test
