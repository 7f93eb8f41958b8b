#include "core/agent/hook_slimming.h"

#include <gtest/gtest.h>

#include "core/text/json_values.h"

namespace corvane {
namespace {

constexpr std::size_t kLimit = 64000;

Json slimmed(const Json& body, std::size_t limit = kLimit) {
    auto text = slimHookBody(compactJson(body), limit);
    EXPECT_TRUE(text);
    if (text) {
        EXPECT_LE(text->size(), limit);
    }
    return text ? parseJson(*text).value_or(Json()) : Json();
}

// A body as the agent sends it: the common keys and one event's own.
Json body(const char* event, Json own) {
    Json b = {{"session_id", "7f3c2a9e-5b1d-4e8a-9c0f-2d6b8e4a1c37"},
              {"transcript_path", "/home/dev/.claude/projects/x/7f3c.jsonl"},
              {"cwd", "/home/dev/shop-api"},
              {"permission_mode", "default"},
              {"hook_event_name", event}};
    b.update(own);
    return b;
}

TEST(HookSlimming, KeepsOnlyWhatTheBoardShows) {
    const std::string big(200000, 'r');
    struct Case {
        const char* name;
        Json body;
        Json expected;
    };
    const Json common = {{"session_id", "7f3c2a9e-5b1d-4e8a-9c0f-2d6b8e4a1c37"},
                         {"cwd", "/home/dev/shop-api"},
                         {"permission_mode", "default"}};
    auto with = [&](const char* event, Json own) {
        Json b = common;
        b["hook_event_name"] = event;
        b.update(own);
        return b;
    };
    const Case cases[] = {
        {"a Write of a secret keeps its path only",
         body("PreToolUse", {{"tool_name", "Write"}, {"tool_use_id", "toolu_01"},
                             {"tool_input", {{"file_path", "/home/dev/shop-api/.env"},
                                             {"content", "STRIPE_KEY=sk_live_51HqLyjWDarjtT1z\nDB=postgres://a:b@db/x"}}}}),
         with("PreToolUse", {{"tool_name", "Write"}, {"tool_use_id", "toolu_01"},
                             {"tool_input", {{"file_path", "/home/dev/shop-api/.env"}}}})},
        {"an Edit keeps neither old nor new text",
         body("PostToolUse", {{"tool_name", "Edit"}, {"duration_ms", 12},
                              {"tool_input", {{"file_path", "/w/a.ts"}, {"old_string", "a"}, {"new_string", "b"}}},
                              {"tool_response", {{"stdout", big}}}}),
         with("PostToolUse", {{"tool_name", "Edit"}, {"duration_ms", 12}, {"tool_input", {{"file_path", "/w/a.ts"}}}})},
        {"a failing tool keeps the first line of its error",
         body("PostToolUseFailure", {{"tool_name", "Bash"}, {"is_interrupt", false},
                                     {"tool_input", {{"command", "npm test"}, {"description", "Run tests"}, {"timeout", 5}}},
                                     {"error", "Exit code 1\n" + big}}),
         with("PostToolUseFailure", {{"tool_name", "Bash"}, {"is_interrupt", false},
                                     {"tool_input", {{"command", "npm test"}, {"description", "Run tests"}}},
                                     {"error", "Exit code 1"}})},
        {"a command's secret is hidden before it is cut",
         body("PreToolUse", {{"tool_name", "Bash"},
                             {"tool_input", {{"command", "curl -H 'Authorization: Bearer sk_live_51HqLyjWDarjtT1z' " +
                                                             std::string(400, 'x')}}}}),
         with("PreToolUse", {{"tool_name", "Bash"},
                             {"tool_input", {{"command", ("curl -H 'Authorization: Bearer •••' " +
                                                          std::string(400, 'x')).substr(0, kKeptTextLimit)}}}})},
        {"an MCP tool keeps its chosen subject only",
         body("PreToolUse", {{"tool_name", "mcp__db__query"}, {"tool_input", {{"sql", "select 1"}, {"api_key", "k-1"}}}}),
         with("PreToolUse", {{"tool_name", "mcp__db__query"}, {"tool_input", {{"sql", "select 1"}}}})},
        {"prompts and answers go",
         body("Stop", {{"prompt", "my secret plan"}, {"last_assistant_message", "done"}, {"stop_hook_active", false}}),
         with("Stop", {{"stop_hook_active", false}})},
        {"a stop on an API error keeps its cause",
         body("StopFailure", {{"error", "rate_limit"}, {"error_details", "429 Too Many Requests\n{...}"}}),
         with("StopFailure", {{"error", "rate_limit"}, {"error_details", "429 Too Many Requests"}})},
        {"a notification keeps type and message",
         body("Notification", {{"notification_type", "permission_prompt"}, {"title", "Claude Code"},
                               {"message", "Claude needs your permission to use Bash"}}),
         with("Notification", {{"notification_type", "permission_prompt"}, {"title", "Claude Code"},
                               {"message", "Claude needs your permission to use Bash"}})},
        {"a sender's own keys stay, nested values go",
         Json{{"sessionId", "s1"}, {"event", "PreToolUse"}, {"activity", "Bash: make"}, {"pending_tool", "x"},
              {"tools", {{"calls", 3}, {"errors", 1}, {"list", {1, 2}}}}, {"tokens", {{"sessionOut", 5}}},
              {"_rx", 12.5}, {"model", {{"id", "m"}}}},
         Json{{"sessionId", "s1"}, {"event", "PreToolUse"}, {"activity", "Bash: make"}, {"pending_tool", "x"},
              {"tools", {{"calls", 3}, {"errors", 1}}}, {"tokens", {{"sessionOut", 5}}}, {"_rx", 12.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json slim = slimmed(c.body);
        EXPECT_EQ(slim, c.expected);
        Json again = slim;
        slimHookObject(again);
        EXPECT_EQ(again, slim) << "slimming again changed it";
    }
}

TEST(HookSlimming, CutsTextsOnACharacterBoundaryAndNeverCutsIds) {
    const std::string euro = "\xE2\x82\xAC";
    std::string message;
    for (int i = 0; i < 200; ++i) message += euro;  // 600 bytes: the cut falls inside one
    const std::string longId(400, 'i');
    Json slim = slimmed({{"session_id", longId}, {"hook_event_name", "Notification"}, {"message", message}});
    EXPECT_EQ(slim["message"], message.substr(0, 300));  // 100 whole characters
    EXPECT_EQ(slim["session_id"], longId);

    // A deep working directory keeps its last folder, which names the tile.
    const std::string deepCwd = "/" + std::string(300, 'd') + "/checkout";
    EXPECT_EQ(slimmed({{"session_id", "s"}, {"hook_event_name", "Stop"}, {"cwd", deepCwd}})["cwd"], deepCwd);

    // The cut leaves "token:/" at the end, which reads as a secret header: hidden too,
    // so that slimming the slimmed body again changes nothing.
    const std::string command = std::string(292, 'x') + " token://a.example/path";
    Json once = slimmed({{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_input", {{"command", command}}}});
    EXPECT_EQ(once["tool_input"]["command"], std::string(292, 'x') + " token:");
    Json twice = once;
    slimHookObject(twice);
    EXPECT_EQ(twice, once);
}

// Every text the board, the timeline and the journal keep has its secrets
// hidden: a command waiting for permission, what it waits with, a
// notification's message, a tool's subject and the first line of an error.
TEST(HookSlimming, HidesSecretsInEveryTextItKeeps) {
    struct Case {
        const char* name;
        Json body;
        const char* path;  // a JSON pointer to the text
        const char* shown;
    };
    const Case cases[] = {
        {"a permission prompt's command",
         body("PermissionRequest", {{"tool_name", "Bash"}, {"tool_input", {{"command", "docker login -u ci -p Dk3rPw9Qm1Zx ghcr.io"}}}}),
         "/tool_input/command", "docker login -u ci -p ••• ghcr.io"},
        {"what a prompt waits with", body("Notification", {{"pending_tool", "Bash: vault login hvs.CAESIJq7xZ2mK9pLw4Rt8Yb3"}}),
         "/pending_tool", "Bash: vault login •••"},
        {"a notification's message",
         body("Notification", {{"notification_type", "elicitation_dialog"},
                               {"message", "Paste the webhook https://hooks.slack.com/services/T0/B0/Wq3Zx8Lm2Pk9"}}),
         "/message", "Paste the webhook https://hooks.slack.com/services/•••"},
        {"an MCP tool's query", body("PreToolUse", {{"tool_name", "mcp__db__query"}, {"tool_input", {{"query", "rows where token 9f8e7d6c5b4a3921"}}}}),
         "/tool_input/query", "rows where token •••"},
        {"a failed command's error",
         body("PostToolUseFailure", {{"tool_name", "Bash"}, {"error", "curl: (22) 401 for key Zq7RkP2mXv9TbW4nLc8YhJ3d\nmore"}}),
         "/error", "curl: (22) 401 for key •••"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json slim = slimmed(c.body);
        EXPECT_EQ(slim.value(Json::json_pointer(c.path), Json()), c.shown);
    }
}

TEST(HookSlimming, SendsNothingForWhatIsNotAnObjectOrDoesNotFit) {
    for (const char* text : {"[]", "not json", "", "\"text\""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(slimHookBody(text, kLimit));
    }
    EXPECT_FALSE(slimHookBody(R"({"session_id":"s1"})", 5));
}

}  // namespace
}  // namespace corvane
