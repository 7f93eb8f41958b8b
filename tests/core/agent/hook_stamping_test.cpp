#include "core/agent/hook_stamping.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/text/json_values.h"

namespace corvane {
namespace {

TEST(HookStamping, HookBodiesAreStampedWithTheReceiveTime) {
    const std::string deep = R"({"session_id":"s","x":)" + std::string(8700, '[') + std::string(8700, ']') + "}";
    const std::string longId = R"({"session_id":")" + std::string(kMaxSessionIdBytes + 1, 'i') + R"("})";
    const std::string longCwd = R"({"session_id":"s","cwd":"/)" + std::string(4 * kMaxCwdBytes, 'd') + R"("})";
    for (std::string body : {"[]", "plain text", "\"text\"", "", "{\"a\":"}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(stampHookBody(body, 100.5));
    }
    for (const auto& [name, body] : {std::pair{"nested too deep", deep}, {"id too long", longId}}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(stampHookBody(body, 100.5));
    }
    // A working directory past what the board keeps is taken all the same.
    EXPECT_TRUE(stampHookBody(longCwd, 100.5));
    auto empty = stampHookBody("{}", 100.5);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->line, R"({"_rx":100.5})");
    EXPECT_EQ(empty->event.rx, 100.5);

    auto replaced = stampHookBody(R"({"_rx":5,"session_id":"s","extra":{"kept":[1,2]}})", 1700000000.25);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->event.rx, 1700000000.25);
    EXPECT_EQ(replaced->event.sessionID, "s");
    EXPECT_EQ(parseJson(replaced->line), parseJson(R"({"_rx":1700000000.25,"session_id":"s"})"))
        << "what the board does not use is not kept";

    // A whole body posted by a sender that does not slim: the hub slims it.
    auto whole = stampHookBody(R"({"session_id":"s","hook_event_name":"PreToolUse","tool_name":"Write",)"
                               R"("tool_input":{"file_path":"/w/.env","content":"KEY=sk_live_51HqLyjWDarjtT1z"},)"
                               R"("prompt":"private"})",
                               100.5);
    ASSERT_TRUE(whole);
    EXPECT_EQ(parseJson(whole->line), parseJson(R"({"_rx":100.5,"session_id":"s","hook_event_name":"PreToolUse",)"
                                                R"("tool_name":"Write","tool_input":{"file_path":"/w/.env"}})"));
    EXPECT_EQ(whole->event.toolInput, parseJson(R"({"file_path":"/w/.env"})"));
}

}  // namespace
}  // namespace corvane
