#include "core/records/hook_event.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(HookEventDecoding, ReadsEachFieldOnItsOwn) {
    struct Case {
        const char* name;
        const char* body;
        HookEvent expected;
    } cases[] = {
        {"empty object", "{}", {}},
        {"camel fallbacks", R"({"sessionId":"abc","event":"Stop"})", {.sessionID = "abc", .hookEventName = "Stop"}},
        {"snake case wins", R"({"session_id":"a","sessionId":"b"})", {.sessionID = "a"}},
        {"null falls back", R"({"session_id":null,"sessionId":"b"})", {.sessionID = "b"}},
        {"number falls back", R"({"session_id":7,"sessionId":"b"})", {.sessionID = "b"}},
        {"notification as message", R"({"notification":"Approve?"})", {.message = "Approve?"}},
        {"rx as text is absent", R"({"_rx":"5"})", {}},
        {"rx integer", R"({"_rx":5})", {.rx = 5.0}},
        {"rx fraction", R"({"_rx":1700000000.25})", {.rx = 1700000000.25}},
        {"mistyped tools dropped whole", R"({"tools":{"calls":"3"},"cwd":"/a"})", {.cwd = "/a"}},
        {"tools partial", R"({"tools":{"calls":3}})", {.tools = Tools{.calls = 3, .errors = std::nullopt}}},
        {"mistyped tokens dropped whole", R"({"tokens":{"sessionOut":1,"partial":"yes"}})", {}},
        {"tokens", R"({"tokens":{"sessionOut":1000,"ctx":5}})",
         {.tokens = HookEvent::HookTokens{.sessionOut = 1000, .ctx = 5}}},
        {"huge integer is the wrong type", R"({"tools":{"calls":18446744073709551615}})", {}},
        {"unknown keys ignored", R"({"foo":1,"pending_tool":"Edit"})", {.pendingTool = "Edit"}},
        {"subagent, source and failure keys",
         R"({"agent_id":"a1","agent_type":"Explore","source":"compact","error":"rate_limit","error_details":"429"})",
         {.agentID = "a1", .agentType = "Explore", .source = "compact", .error = "rate_limit", .errorDetails = "429"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decodeHookEvent(c.body);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, c.expected);
    }
}

TEST(HookEventDecoding, FailsOnlyWhenTheBodyIsNotAnObject) {
    for (const char* body : {"[]", "\"text\"", "plain text", "42", ""}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(decodeHookEvent(body));
    }
}

TEST(HookEventLimits, LongIdsAreRefusedNotCutAndLongDirectoriesPass) {
    const std::string longest(kMaxSessionIdBytes, 'i');
    const std::string path = "/" + std::string(kMaxCwdBytes - 1, 'p');
    std::string accented;  // 129 characters of two bytes each
    for (std::size_t i = 0; i <= kMaxSessionIdBytes / 2; ++i) accented += "\u00e9";
    struct Case {
        const char* name;
        HookEvent event;
        bool within;
    } cases[] = {
        {"neither", HookEvent{}, true},
        {"longest id", HookEvent{.sessionID = longest}, true},
        {"id one byte over", HookEvent{.sessionID = longest + "i"}, false},
        {"id over in bytes, not in characters", HookEvent{.sessionID = accented}, false},
        {"longest cwd", HookEvent{.cwd = path}, true},
        {"cwd over the kept length: applied all the same", HookEvent{.cwd = path + "/" + path}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withinHookLimits(c.event), c.within);
    }
}

}  // namespace
}  // namespace corvane
