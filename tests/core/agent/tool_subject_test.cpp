#include "core/agent/tool_subject.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using Keys = std::vector<std::string>;

TEST(ToolSubject, KnownToolsHaveFixedKeys) {
    struct Case {
        const char* tool;
        Keys expected;
    };
    const Case cases[] = {
        {"Bash", {"command", "description"}},
        {"Read", {"file_path", "notebook_path"}},
        {"Write", {"file_path", "notebook_path"}},
        {"NotebookEdit", {"file_path", "notebook_path"}},
        {"Grep", {"pattern", "path"}},
        {"Glob", {"pattern", "path"}},
        {"WebFetch", {"url"}},
        {"WebSearch", {"query"}},
        {"Task", {"description", "subagent_type"}},
        {"Agent", {"description", "subagent_type"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        EXPECT_EQ(toolSubjectKeys(c.tool, Json::object()), c.expected);
    }
}

TEST(ToolSubject, OtherToolsNameTheirCallByATellingKeyAndNeverBySecret) {
    struct Case {
        const char* name;
        Json input;
        Keys expected;
    };
    const Case cases[] = {
        {"sql before an earlier key by name", {{"api_key", "k"}, {"sql", "select 1"}}, {"sql"}},
        {"query first", {{"title", "t"}, {"query", "q"}, {"name", "n"}}, {"query"}},
        {"a key ending in a telling word", {{"body", "b"}, {"repo_name", "acme/app"}}, {"repo_name"}},
        {"camel case ending", {{"pageUrl", "https://x"}, {"text", "t"}}, {"pageUrl"}},
        {"a secret name never, even when it ends well", {{"key_name", "prod"}, {"token", "t"}}, {}},
        {"signed and token names count as secret", {{"signature_url", "https://x"}, {"jwt_path", "/t"}}, {}},
        {"empty and non-text values do not count", {{"query", "  "}, {"sql", 5}, {"title", "Bug"}}, {"title"}},
        {"nothing telling", {{"api_key", "k"}, {"password", "p"}, {"body", "b"}}, {}},
        {"not an object", Json::array({"query"}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toolSubjectKeys("mcp__db__run", c.input), c.expected);
    }
}

}  // namespace
}  // namespace corvane
