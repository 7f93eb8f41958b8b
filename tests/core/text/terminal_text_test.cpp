// What reaches a terminal from outside: shown, never acted on.
#include "core/text/terminal_text.h"

#include <gtest/gtest.h>

#include "core/text/json_values.h"

namespace corvane {
namespace {

TEST(TerminalText, ControlsOverridesAndStrayBytesBecomeEscapes) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text and other scripts stay", "src/caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x9A\x80 a\\|b",
         "src/caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x9A\x80 a\\|b"},
        {"a title that sets the window's name", "\x1B]0;owned\x07", "\\e]0;owned\\a"},
        {"a screen clear", "\x1B[2J\x1B[H", "\\e[2J\\e[H"},
        {"NUL, other C0 controls and DEL", std::string("a\0b\x01\x1F\x7F", 6), "a\\x00b\\x01\\x1f\\x7f"},
        {"tabs and line ends cannot forge a column or a line", "a\tb\nc\r\v\f\b", "a\\tb\\nc\\r\\v\\f\\b"},
        {"C1 controls, CSI among them", "\xC2\x9B" "2J \xC2\x85 \xC2\x80", "\\u009b2J \\u0085 \\u0080"},
        {"overrides and isolates that reorder the line", "abc\xE2\x80\xAEgpj.exe \xE2\x81\xA6x\xE2\x81\xA9",
         "abc\\u202egpj.exe \\u2066x\\u2069"},
        {"every embedding and mark", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C",
         "\\u202a\\u202b\\u202c\\u202d\\u200e\\u200f\\u061c"},
        {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
        {"bytes that are no UTF-8", "\x9B" "2J \xC0\xAF \xED\xA0\x80 \xE2\x80", "\\x9b2J \\xc0\\xaf \\xed\\xa0\\x80 \\xe2\\x80"},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminalSafe(c.text), c.shown);
    }
}

TEST(TerminalText, JsonKeepsItsMeaningWithoutWhatATerminalActsOn) {
    const Json value = {{"label", "caf\xC3\xA9 \xE2\x80\xAEtxt \x7F \xC2\x9B \x1B"}, {"n", 1}};
    const std::string json = terminalSafeJson(value.dump(2));
    EXPECT_EQ(json, "{\n  \"label\": \"caf\xC3\xA9 \\u202etxt \\u007f \\u009b \\u001b\",\n  \"n\": 1\n}");
    EXPECT_EQ(parseJson(json), value) << "reads back to the same value";
}

}  // namespace
}  // namespace corvane
