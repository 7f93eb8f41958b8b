// The sessions' timelines from the real binary: a scripted session over
// /api/sessions and /api/sessions/{id}/timeline, the same after a restart,
// and through `corvane-hub sessions` and `corvane-hub timeline`.
#include "tests/end_to_end/running_hub.h"
#include "tests/end_to_end/shell_command.h"

namespace corvane::test {
namespace {

constexpr const char* kTimelineSession = "7f3c2a9e-5b1d-4e8a-9c0f-2d6b8e4a1c37";

class HubTimeline : public RunningHub {
protected:
    void hook(Json body) {
        body["session_id"] = kTimelineSession;
        body["cwd"] = "/home/dev/shop-api";
        ASSERT_EQ(post("/webhooks/claude", compactJson(body)).status, 200);
    }

    // A turn with a passing call, a failing one and a permission prompt answered by its result.
    void playSession() {
        hook({{"hook_event_name", "SessionStart"}, {"source", "startup"}});
        hook({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "make the checkout tests pass"}});
        hook({{"hook_event_name", "PreToolUse"}, {"tool_name", "Read"}, {"tool_use_id", "r1"},
              {"tool_input", {{"file_path", "/home/dev/shop-api/src/checkout.ts"}}}});
        hook({{"hook_event_name", "PostToolUse"}, {"tool_name", "Read"}, {"tool_use_id", "r1"},
              {"tool_input", {{"file_path", "/home/dev/shop-api/src/checkout.ts"}}}});
        hook({{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_use_id", "b1"},
              {"tool_input", {{"command", "npm test"}}}});
        hook({{"hook_event_name", "PermissionRequest"}, {"tool_name", "Bash"}, {"tool_input", {{"command", "npm test"}}}});
        hook({{"hook_event_name", "PostToolUseFailure"}, {"tool_name", "Bash"}, {"tool_use_id", "b1"},
              {"tool_input", {{"command", "npm test"}}}, {"error", "exit code 1\n3 tests failed"}});
        hook({{"hook_event_name", "Stop"}});
    }

    Json getJson(const std::string& target) {
        HttpResponse answer = get(target);
        EXPECT_EQ(answer.status, 200) << target << " " << answer.body;
        EXPECT_EQ(answer.headers["content-type"], "application/json");
        return parseJson(answer.body).value_or(Json());
    }

    std::string timelineTarget() const { return std::string("/api/sessions/") + kTimelineSession + "/timeline"; }

    ShellResult verb(const std::string& arguments) {
        return runShell(std::string(CORVANE_HUB_BINARY) + " " + arguments, "",
                        {{"PATH", "/usr/bin:/bin"}, {"CC_HUB_URL", "http://127.0.0.1:" + std::to_string(port_)},
                         {"CC_TOKEN", kToken}, {"TZ", "UTC"}});
    }
};

// Items without their times, which differ from run to run.
std::vector<std::string> itemOutline(const Json& timeline) {
    std::vector<std::string> out;
    for (const auto& item : timeline["items"]) {
        std::string line = item["kind"].get<std::string>() + " " + item["outcome"].get<std::string>() + " " +
                           item["label"].get<std::string>();
        if (item.contains("detail")) line += " (" + item["detail"].get<std::string>() + ")";
        out.push_back(line);
    }
    return out;
}

TEST_F(HubTimeline, AScriptedSessionOverHttpAndAfterARestart) {
    playSession();
    Json list = getJson("/api/sessions");
    ASSERT_EQ(list["sessions"].size(), 1u) << list.dump();
    Json summary = list["sessions"][0];
    EXPECT_EQ(summary["id"], kTimelineSession);
    EXPECT_EQ(summary["label"], "shop-api 7f3c2a9e");
    EXPECT_EQ(summary["cwd"], "/home/dev/shop-api");
    EXPECT_EQ(summary["state"], "idle");
    EXPECT_EQ(summary["turns"], 1);
    EXPECT_EQ(summary["tool_calls"], 2);
    EXPECT_EQ(summary["failures"], 1);

    // Asked a moment after the last event, so that `since` below parts old from new.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Json timeline = getJson(timelineTarget());
    EXPECT_EQ(timeline["session"]["turns"], summary["turns"]);
    const std::vector<std::string> expected = {
        "session started startup",
        "turn finished ",
        "tool ok Read: src/checkout.ts",
        "tool failed Bash: npm test (exit code 1)",
        "wait answered Bash: npm test (allowed)",
    };
    EXPECT_EQ(itemOutline(timeline), expected);
    EXPECT_EQ(timeline.dump().find("make the checkout tests pass"), std::string::npos) << "no prompt text";

    // Only what is newer than the last answer (a moment later, so that times differ).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hook({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "again"}});
    Json since = getJson(timelineTarget() + "?since=" + timeline["at"].get<std::string>());
    ASSERT_EQ(since["items"].size(), 1u) << since.dump();
    EXPECT_EQ(since["items"][0]["kind"], "turn");
    EXPECT_EQ(since["items"][0]["outcome"], "open");

    EXPECT_EQ(get("/api/sessions/nobody/timeline").status, 404);
    EXPECT_EQ(get(timelineTarget() + "?since=yesterday").status, 400);
    EXPECT_EQ(httpRequest(port_, "GET", "/api/sessions", {{"Origin", "http://evil.example"}}).status, 403)
        << "a page of another site reads no timeline";

    Json before = getJson(timelineTarget());
    restart();
    Json after = getJson(timelineTarget());
    EXPECT_EQ(after["items"], before["items"]) << "rebuilt from the journal";
    EXPECT_EQ(after["session"]["turns"], 2);
}

TEST_F(HubTimeline, TheVerbsPrintTheSessionsAndTheTimeline) {
    playSession();
    ShellResult sessions = verb("sessions");
    ASSERT_EQ(sessions.exitStatus, 0) << sessions.err;
    EXPECT_NE(sessions.out.find("LABEL"), std::string::npos) << sessions.out;
    EXPECT_NE(sessions.out.find("shop-api 7f3c2a9e  idle"), std::string::npos) << sessions.out;

    ShellResult json = verb("timeline shop-api --json");
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    Json printed = parseJson(json.out).value_or(Json());
    Json served = getJson(timelineTarget());
    EXPECT_EQ(printed["items"], served["items"]);
    EXPECT_EQ(printed["session"]["id"], kTimelineSession);

    ShellResult lines = verb("timeline 7f3c");
    ASSERT_EQ(lines.exitStatus, 0) << lines.err;
    EXPECT_NE(lines.out.find("tool     0 s  Bash: npm test                  failed: exit code 1"), std::string::npos)
        << lines.out;
    EXPECT_NE(lines.out.find("1 turn, 2 tool calls, 1 failed"), std::string::npos) << lines.out;

    ShellResult unknown = verb("timeline nothing-like-it");
    EXPECT_EQ(unknown.exitStatus, 1);
    EXPECT_NE(unknown.err.find("no session in the last day is named \"nothing-like-it\""), std::string::npos)
        << unknown.err;
}

// What a terminal would act on: a byte below 0x20 other than the layout's own
// line ends, DEL, or a bidirectional embedding, override or isolate.
std::string firstActingSequence(const std::string& out) {
    for (std::size_t at = 0; at < out.size(); ++at) {
        const auto c = static_cast<unsigned char>(out[at]);
        if ((c < 0x20 && c != '\n') || c == 0x7F) return "byte " + std::to_string(c) + " at " + std::to_string(at);
        if (c == 0xE2 && at + 2 < out.size()) {
            const auto second = static_cast<unsigned char>(out[at + 1]);
            const auto third = static_cast<unsigned char>(out[at + 2]);
            if ((second == 0x80 && third >= 0xAA && third <= 0xAE) || (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
                return "a bidirectional control at " + std::to_string(at);
            }
        }
    }
    return "";
}

TEST_F(HubTimeline, WhatTheAgentsSentCannotActOnTheTerminal) {
    // A folder and a command that set the window's title, clear the screen and reverse the line.
    const std::string hostile = "\x1b]0;owned\x07\x1b[2J\xe2\x80\xae\xe2\x81\xa6x\x7f";
    const std::string folder = "/home/dev/" + hostile + "tab\there";
    auto send = [&](Json body) {
        body["session_id"] = "hostile-1";
        body["cwd"] = folder;
        ASSERT_EQ(post("/webhooks/claude", compactJson(body)).status, 200);
    };
    send({{"hook_event_name", "UserPromptSubmit"}});
    send({{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_use_id", "b1"},
          {"tool_input", {{"command", "echo " + hostile + "\nforged line"}}}});
    send({{"hook_event_name", "PostToolUseFailure"}, {"tool_name", "Bash"}, {"tool_use_id", "b1"},
          {"tool_input", {{"command", "echo " + hostile}}}, {"error", hostile + " failed"}});
    ASSERT_NE(getJson("/api/sessions").dump().find("\\u001b]0;owned"), std::string::npos)
        << "the hub keeps what it was sent; the terminal is the verbs' concern";

    for (const char* arguments : {"sessions", "timeline hostile", "sessions --json", "timeline hostile --json"}) {
        SCOPED_TRACE(arguments);
        ShellResult run = verb(arguments);  // standard output is a pipe, as with `| cat -v`
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(firstActingSequence(run.out), "") << run.out;
        if (std::string(arguments).ends_with("--json")) {
            EXPECT_NE(run.out.find("\\u001b]0;owned\\u0007\\u001b[2J\\u202e\\u2066x\\u007f"), std::string::npos) << run.out;
            EXPECT_TRUE(parseJson(run.out)) << "still JSON";
        } else {
            EXPECT_NE(run.out.find("\\e]0;owned\\a\\e[2J\\u202e\\u2066x\\x7f"), std::string::npos) << run.out;
        }
    }
    ShellResult lines = verb("timeline hostile");
    EXPECT_EQ(lines.out.find("\nforged line"), std::string::npos) << "a field cannot start a line: " << lines.out;
    EXPECT_NE(lines.out.find("tab\\there"), std::string::npos) << lines.out;
}

}  // namespace
}  // namespace corvane::test
