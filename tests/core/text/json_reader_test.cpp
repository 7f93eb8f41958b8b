#include "core/text/json_reader.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// The reader must build what parseJson builds: same value, same number types.
void expectSameAsParser(std::string_view text) {
    auto quick = readObjectKeeping(text, nullptr);
    auto full = parseJson(text);
    ASSERT_TRUE(quick.has_value());
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*quick, *full);
    EXPECT_EQ(quick->dump(), full->dump());
    for (const auto& [key, value] : full->items()) EXPECT_EQ((*quick)[key].type(), value.type()) << key;
}

TEST(JsonReader, BuildsWhatTheParserBuilds) {
    const char* texts[] = {
        R"({})",
        R"( { "a" : 1 , "b" : [ ] , "c" : { } } )",
        R"({"zero":0,"minus zero":-0,"int":-42,"unsigned":18446744073709551615,"big":123456789012345678901,)"
        R"("eighteen":999999999999999999,"nineteen":-9223372036854775808,"float":1.5,"exp":2E-3,"whole":3.0})",
        R"({"t":true,"f":false,"n":null,"nested":[1,[2,{"x":"y"}],{"a":[]}]})",
        R"({"escapes":"\"\\\/\b\f\n\r\t","units":"\u00e9\u20AC\ud83d\ude00\u0000","raw":"é€😀","del":"\u007f"})",
        "{\"raw control-free\":\"tab\\tok\x7f\"}",
        R"({"dup":1,"dup":"last wins"})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        expectSameAsParser(text);
    }
}

TEST(JsonReader, RefusesWhatTheParserRefuses) {
    const std::string texts[] = {
        "",
        "[]",
        "\"text\"",
        R"({"a":1,})",
        R"({"a" 1})",
        R"({"a":1}x)",
        R"({"a":01})",
        R"({"a":1.})",
        R"({"a":1e})",
        R"({"a":+1})",
        R"({"a":-})",
        R"({"a":tru})",
        R"({"a":nul})",
        R"({"a":[1,]})",
        R"({"a":"\x"})",
        R"({"a":"\u12"})",
        R"({"a":"\ud800"})",
        R"({"a":"\ud800\u0041"})",
        R"({"a":"\udc00"})",
        R"({"a":"unterminated})",
        std::string("{\"a\":\"tab\there\"}"),
        std::string("{\"a\":\"\xC0\xAF\"}"),      // overlong
        std::string("{\"a\":\"\xED\xA0\x80\"}"),  // an encoded surrogate
        std::string("{\"a\":\"\xF4\x90\x80\x80\"}"),  // past U+10FFFF
        std::string("{\"a\":\"\xE2\x82\"}"),      // cut short
        std::string("{\"dropped\":\"\xFF\"}"),
        "{\"deep\":" + std::string(64, '[') + std::string(64, ']') + "}",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto parsed = parseJson(text);
        EXPECT_FALSE(parsed && parsed->is_object());
        EXPECT_FALSE(readObjectKeeping(text, nullptr).has_value());
        EXPECT_FALSE(readObjectKeeping(text, [](std::string_view) { return false; }).has_value());
    }
    // The parser takes a byte-order mark; the reader leaves such a text to it.
    EXPECT_FALSE(readObjectKeeping("\xEF\xBB\xBF{}", nullptr).has_value());
    // One level less is within the limit, as for the parser.
    expectSameAsParser("{\"deep\":" + std::string(63, '[') + std::string(63, ']') + "}");
}

TEST(JsonReader, BuildsOnlyTheMembersKept) {
    auto read = readObjectKeeping(R"({"keep":{"a":[1]},"drop":{"huge":["…"]},"keep":"last","also":2})",
                                  [](std::string_view key) { return key == "keep" || key == "also"; });
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, (Json{{"keep", "last"}, {"also", 2}}));
}

}  // namespace
}  // namespace corvane
