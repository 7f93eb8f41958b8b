#include "core/agent/native_hook.h"

#include <gtest/gtest.h>

#include "core/board/board.h"

namespace corvane {
namespace {

constexpr double kNow = 1767607200.0;  // 2026-01-05T10:00:00Z

HookEvent native(const char* body) {
    auto event = decodeHookEvent(body);
    EXPECT_TRUE(event) << body;
    return event.value_or(HookEvent{});
}

TEST(ToolActivity, NamesTheToolAndWhatTheCallDoes) {
    struct Case {
        const char* name;
        const char* body;
        std::optional<std::string> expected;
    } cases[] = {
        {"bash command", R"({"tool_name":"Bash","tool_input":{"command":"npm test -- checkout","description":"Run"}})",
         "Bash: npm test -- checkout"},
        {"white space runs become one space",
         R"({"tool_name":"Bash","tool_input":{"command":"  cd app &&\n\n  make\t\ttest \n"}})", "Bash: cd app && make test"},
        {"edit inside cwd is relative",
         R"({"cwd":"/home/dev/shop","tool_name":"Edit","tool_input":{"file_path":"/home/dev/shop/src/auth/session.ts"}})",
         "Edit: src/auth/session.ts"},
        {"cwd with a trailing slash",
         R"({"cwd":"/home/dev/shop/","tool_name":"Read","tool_input":{"file_path":"/home/dev/shop/README.md"}})",
         "Read: README.md"},
        {"outside cwd stays absolute",
         R"({"cwd":"/home/dev/shop","tool_name":"Write","tool_input":{"file_path":"/home/dev/shopping/a.ts"}})",
         "Write: /home/dev/shopping/a.ts"},
        {"cwd is the root", R"({"cwd":"/","tool_name":"MultiEdit","tool_input":{"file_path":"/etc/hosts"}})",
         "MultiEdit: etc/hosts"},
        {"notebook path", R"({"cwd":"/w","tool_name":"NotebookEdit","tool_input":{"notebook_path":"/w/a.ipynb"}})",
         "NotebookEdit: a.ipynb"},
        {"grep pattern", R"({"tool_name":"Grep","tool_input":{"pattern":"TODO\\(","path":"/w"}})", R"(Grep: TODO\()"},
        {"glob pattern", R"({"tool_name":"Glob","tool_input":{"pattern":"**/*.ts"}})", "Glob: **/*.ts"},
        {"web fetch url", R"({"tool_name":"WebFetch","tool_input":{"url":"https://x.dev","prompt":"summarise"}})",
         "WebFetch: https://x.dev"},
        {"web search query", R"({"tool_name":"WebSearch","tool_input":{"query":"asio strand"}})",
         "WebSearch: asio strand"},
        {"task description", R"({"tool_name":"Task","tool_input":{"description":"Find callers","subagent_type":"x"}})",
         "Task: Find callers"},
        {"agent falls back to its type", R"({"tool_name":"Agent","tool_input":{"prompt":"long","subagent_type":"explore"}})",
         "Agent: explore"},
        {"mcp tool: a telling key", R"({"tool_name":"mcp__github__create_issue","tool_input":{"labels":["a"],"owner":"acme","title":"Fix"}})",
         "mcp__github__create_issue: Fix"},
        {"mcp tool: never a secret", R"({"tool_name":"mcp__db__query","tool_input":{"api_key":"k-1","sql":"select 1"}})",
         "mcp__db__query: select 1"},
        {"mcp tool: nothing telling", R"({"tool_name":"mcp__x__y","tool_input":{"api_key":"k-1","body":"b"}})",
         "mcp__x__y"},
        {"no text at all: the name alone", R"({"tool_name":"TodoWrite","tool_input":{"todos":[{"content":"x"}]}})",
         "TodoWrite"},
        {"the next subject key", R"({"tool_name":"Bash","tool_input":{"description":"Run"}})", "Bash: Run"},
        {"known tool without its keys", R"({"tool_name":"Bash","tool_input":{"timeout":5}})", "Bash"},
        {"blank subject", R"({"tool_name":"Bash","tool_input":{"command":" \n "}})", "Bash"},
        {"no input", R"({"tool_name":"Read"})", "Read"},
        {"no tool name", R"({"tool_input":{"command":"ls"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toolActivity(native(c.body)), c.expected);
    }
}

// One session's bodies in order, completed with one memory.
class Completion : public ::testing::Test {
protected:
    HookKeys complete(const char* body) { return completeHookKeys(native(body), memory); }
    NativeHookMemory memory;
};

TEST_F(Completion, OnlyNotificationsThatAskTheUserBlock) {
    struct Case {
        const char* name;
        const char* body;
        NotificationEffect effect;
    } cases[] = {
        {"permission prompt", R"({"hook_event_name":"Notification","notification_type":"permission_prompt"})",
         NotificationEffect::permission},
        {"untyped, asks for permission", R"({"hook_event_name":"Notification","message":"Needs PERMISSION"})",
         NotificationEffect::permission},
        {"a sender's own pending tool", R"({"hook_event_name":"Notification","message":"Approve?","pending_tool":"Edit"})",
         NotificationEffect::permission},
        {"untyped, other text", R"({"hook_event_name":"Notification","message":"Claude is waiting for your input"})",
         NotificationEffect::none},
        {"untyped, no text to go on", R"({"hook_event_name":"Notification"})", NotificationEffect::permission},
        {"elicitation", R"({"hook_event_name":"Notification","notification_type":"elicitation_dialog"})",
         NotificationEffect::question},
        {"elicitation by url", R"({"hook_event_name":"Notification","notification_type":"elicitation_url_dialog"})",
         NotificationEffect::question},
        {"elicitation answered", R"({"hook_event_name":"Notification","notification_type":"elicitation_complete"})",
         NotificationEffect::answered},
        {"elicitation response", R"({"hook_event_name":"Notification","notification_type":"elicitation_response"})",
         NotificationEffect::answered},
        {"idle prompt", R"({"hook_event_name":"Notification","notification_type":"idle_prompt"})", NotificationEffect::idle},
        {"login", R"({"hook_event_name":"Notification","notification_type":"auth_success"})", NotificationEffect::none},
        {"background agent", R"({"hook_event_name":"Notification","notification_type":"agent_needs_input"})",
         NotificationEffect::none},
        {"unknown type", R"({"hook_event_name":"Notification","notification_type":"new_kind","message":"permission"})",
         NotificationEffect::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(complete(c.body).notification, c.effect);
    }
    EXPECT_EQ(complete(R"({"hook_event_name":"Stop","message":"permission"})").notification, NotificationEffect::none);
}

TEST_F(Completion, ToolResultsCountCallsAndErrors) {
    struct Step {
        const char* body;
        Tools expected;
    } steps[] = {
        {R"({"hook_event_name":"PostToolUse","tool_name":"Read"})", {1, 0}},
        {R"({"hook_event_name":"PostToolUseFailure","tool_name":"Bash","error":"exit 1"})", {2, 1}},
        {R"({"hook_event_name":"PostToolUseFailure","tool_name":"Bash","is_interrupt":true})", {3, 1}},
        // A sender's own counts win, and later bodies go on from them.
        {R"({"hook_event_name":"PostToolUse","tools":{"calls":10,"errors":4}})", {10, 4}},
        {R"({"hook_event_name":"PostToolUseFailure","tool_name":"Bash"})", {11, 5}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.body);
        EXPECT_EQ(complete(step.body).tools, step.expected);
    }
    EXPECT_FALSE(complete(R"({"hook_event_name":"PreToolUse","tool_name":"Read"})").tools);
}

TEST_F(Completion, BodiesThatCarryTheKeysKeepTheirOwn) {
    HookKeys keys = complete(
        R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"},"activity":"Listing","mode":"plan","permission_mode":"default"})");
    EXPECT_EQ(keys.activity, "Listing");
    EXPECT_EQ(keys.mode, "plan");
    EXPECT_EQ(complete(R"({"hook_event_name":"Stop","permission_mode":"acceptEdits"})").mode, "acceptEdits");
    // Only tool events get an activity.
    EXPECT_FALSE(complete(R"({"hook_event_name":"Stop","tool_name":"Bash"})").activity);
}

// The board applying native bodies, as the agent sends them.
class NativeBoard : public ::testing::Test {
protected:
    Session apply(const std::string& body) {
        auto event = native(body.c_str());
        event.sessionID = "7f3c2a9e-5b1d";
        event.cwd = "/home/dev/shop-api";
        event.rx = rx++;
        return board.apply(event, kNow);
    }
    Board board;
    double rx = kNow - 100;
};

TEST_F(NativeBoard, APermissionPromptSaysWhatItWaitsForAndTheResultMovesOn) {
    apply(R"({"hook_event_name":"UserPromptSubmit","permission_mode":"default"})");
    Session s = apply(R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"npm test"}})");
    EXPECT_EQ(s.note, "Bash: npm test");
    EXPECT_EQ(s.mode, "default");
    apply(R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"npm test"}})");
    s = apply(R"({"hook_event_name":"Notification","notification_type":"permission_prompt","message":"Claude needs your permission to use Bash"})");
    EXPECT_EQ(s.state, SessionState::blocked);
    EXPECT_EQ(s.note, "Claude needs your permission to use Bash");
    EXPECT_EQ(s.blockDetail, "Bash: npm test");

    s = apply(R"({"hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"npm test"},"tool_response":{"stdout":"ok"}})");
    EXPECT_EQ(s.state, SessionState::working);
    EXPECT_EQ(s.note, "Bash: npm test");
    EXPECT_FALSE(s.blockDetail);
    EXPECT_EQ(s.tools, (Tools{.calls = 1, .errors = 0}));
}

TEST_F(NativeBoard, FailedToolsCountAndRaiseTheFailStreak) {
    Session s;
    for (int i = 0; i < 2; ++i) {
        s = apply(R"({"hook_event_name":"PostToolUseFailure","tool_name":"Bash","tool_input":{"command":"make"},"error":"exit 2"})");
    }
    EXPECT_EQ(s.state, SessionState::working);
    EXPECT_EQ(s.note, "Bash: make");
    EXPECT_EQ(s.tools, (Tools{.calls = 2, .errors = 2}));
    EXPECT_EQ(board.failStreak(s.id), 2);  // the hub's counts start at zero: the first failure counts
    EXPECT_EQ(board.health(s.id), Health::warn);

    apply(R"({"hook_event_name":"PostToolUseFailure","tool_name":"Bash","is_interrupt":true})");
    EXPECT_EQ(board.failStreak(s.id), 0);  // stopped by the user: not a failure
}

TEST_F(NativeBoard, EachNotificationTypeAppliesItsOwnWay) {
    struct Case {
        const char* name;
        const char* body;
        SessionState state;
        std::optional<std::string> note;
    } cases[] = {
        {"permission prompt blocks", R"({"hook_event_name":"Notification","notification_type":"permission_prompt","message":"Allow?"})",
         SessionState::blocked, "Allow?"},
        {"elicitation blocks", R"({"hook_event_name":"Notification","notification_type":"elicitation_dialog"})",
         SessionState::blocked, "needs your input"},
        {"untyped, not about permission", R"({"hook_event_name":"Notification","message":"Hello"})",
         SessionState::idle, "finished responding"},
        {"idle prompt leaves it idle", R"({"hook_event_name":"Notification","notification_type":"idle_prompt","message":"Claude is waiting for your input"})",
         SessionState::idle, "waiting for your next prompt"},
        {"login changes nothing", R"({"hook_event_name":"Notification","notification_type":"auth_success","message":"Login successful"})",
         SessionState::idle, "finished responding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        apply(R"({"hook_event_name":"Stop"})");
        Session s = apply(c.body);
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.note, c.note);
    }
    // Waiting for the next prompt, nothing is pending any more.
    apply(R"({"hook_event_name":"Notification","pending_tool":"Edit"})");
    EXPECT_FALSE(apply(R"({"hook_event_name":"Notification","notification_type":"idle_prompt"})").blockDetail);
}

}  // namespace
}  // namespace corvane
