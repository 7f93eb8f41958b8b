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

TEST(HookSlimming, DropsPrivateBulkAndCutsToolInputTexts) {
    const std::string big(200000, 'r');
    const std::string euro = "\xE2\x82\xAC";
    std::string content;
    for (int i = 0; i < 400; ++i) content += euro;  // 1200 bytes: the cut falls inside one
    Json body = {{"session_id", "s1"},
                 {"hook_event_name", "PostToolUse"},
                 {"cwd", "/w"},
                 {"transcript_path", "/t.jsonl"},
                 {"tool_name", "Write"},
                 {"tool_input", {{"file_path", "/w/a.txt"}, {"content", content}, {"edits", {{{"new_string", big}}}}}},
                 {"tool_response", {{"stdout", big}}},
                 {"prompt", "secret"},
                 {"last_assistant_message", "answer"},
                 {"permission_suggestions", Json::array()},
                 {"error", "exit 1"},
                 {"is_interrupt", false}};
    Json slim = slimmed(body);

    for (const char* dropped : {"tool_response", "prompt", "last_assistant_message", "permission_suggestions"}) {
        EXPECT_FALSE(slim.contains(dropped)) << dropped;
    }
    for (const char* kept : {"session_id", "hook_event_name", "cwd", "transcript_path", "tool_name", "error", "is_interrupt"}) {
        EXPECT_EQ(slim[kept], body[kept]) << kept;
    }
    EXPECT_EQ(slim["tool_input"]["file_path"], "/w/a.txt");
    EXPECT_EQ(slim["tool_input"]["content"], content.substr(0, 999));  // 333 whole characters
    EXPECT_EQ(slim["tool_input"]["edits"][0]["new_string"], std::string(kToolInputTextLimit, 'r'));
}

TEST(HookSlimming, ABodyStillTooLargeKeepsWhatTheHubReads) {
    Json many = Json::object();
    for (int i = 0; i < 100; ++i) many["k" + std::to_string(i)] = std::string(900, 'x');
    Json body = {{"session_id", "s1"}, {"hook_event_name", "PreToolUse"}, {"tool_name", "mcp__x__y"}, {"tool_input", many}};
    Json slim = slimmed(body);
    EXPECT_EQ(slim["tool_input"]["k0"], std::string(200, 'x'));

    Json nested = Json::array();
    for (int i = 0; i < 100; ++i) nested.push_back(std::string(900, 'y'));
    body = {{"session_id", "s1"}, {"hook_event_name", "Stop"}, {"extra", nested}};
    slim = slimmed(body);
    EXPECT_EQ(slim, (Json{{"session_id", "s1"}, {"hook_event_name", "Stop"}}));
}

TEST(HookSlimming, SendsNothingForWhatIsNotAnObject) {
    for (const char* body : {"[]", "not json", "", "\"text\""}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(slimHookBody(body, kLimit));
    }
    EXPECT_FALSE(slimHookBody(R"({"session_id":"s1"})", 5));
}

}  // namespace
}  // namespace corvane
