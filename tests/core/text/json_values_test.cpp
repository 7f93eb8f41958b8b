#include "core/text/json_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

TEST(CompactJson, WritesWhatTheLibraryDumps) {
    const double infinity = std::numeric_limits<double>::infinity();
    const Json values[] = {
        Json::parse(R"({"b":[1,-2,3.5,true,false,null,{}],"a":{"nested":[[]]},"":"empty key"})"),
        Json{1.0, 0.1, -0.0, 1e15, 1e16, 1e-5, 1e+20, 123.456e-7, 1.7976931348623157e308, 5e-324},
        Json{infinity, -infinity, std::nan("")},
        Json{std::int64_t{-9223372036854775807 - 1}, std::uint64_t{18446744073709551615u}, std::uint64_t{0}},
        Json("quote \" backslash \\ slash / controls \b\f\n\r\t \x01\x1f \x7f é € 😀"),
        Json(std::string("nul \0 inside", 12)),
        Json("invalid \xff \xc3( \xed\xa0\x80 \xf4\x90\x80\x80 cut \xe2\x82"),
        Json{{"\xff key", "value"}},
        Json::binary({1, 2, 3}),
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value.dump(-1, ' ', true, Json::error_handler_t::replace));
        EXPECT_EQ(compactJson(value), value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

}  // namespace
}  // namespace corvane
