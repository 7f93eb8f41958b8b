#include "core/text/json_values.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

std::string nested(std::size_t depth, std::string_view inner = "1") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonNesting, CountsOnlyBracketsOutsideStrings) {
    struct Case {
        const char* name;
        std::string text;
        bool within;  // at most 3 levels deep
    } cases[] = {
        {"flat", R"({"a":1,"b":[1,2]})", true},
        {"exactly the limit", R"({"a":[{"b":1}]})", true},
        {"one level more", R"({"a":[{"b":[1]}]})", false},
        {"siblings do not add up", R"([[[1]],[[2]],[[3]]])", true},
        {"brackets in a string", R"(["[[[[{{{{"])", true},
        {"an escaped quote keeps the string open", R"(["\"[[[[", 1])", true},
        {"an escaped backslash ends before the quote", R"(["\\", [[[1]]]])", false},
        {"closers without openers", "]]]]}}}}[[[1]]]", true},
        {"not JSON at all", "hello", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nestingWithin(c.text, 3), c.within);
    }
}

TEST(JsonNesting, ParsingRefusesDocumentsDeeperThanTheLimit) {
    EXPECT_TRUE(parseJson(nested(kMaxJsonDepth)));
    EXPECT_FALSE(parseJson(nested(kMaxJsonDepth + 1)));
    // The shape that overflowed the stack: thousands of arrays inside an object.
    EXPECT_FALSE(parseJson(R"({"session_id":"s","x":)" + nested(8700) + "}"));
}

}  // namespace
}  // namespace corvane
