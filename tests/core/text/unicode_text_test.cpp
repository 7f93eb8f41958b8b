#include "core/text/unicode_text.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(UnicodeText, CutsByGraphemeClustersNeverBytes) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
        std::string expected;
    } cases[] = {
        {"ascii", "3f2a9c1d-77aa", 8, "3f2a9c1d"},
        {"shorter than limit", "abc", 8, "abc"},
        {"combining accent", "e\xCC\x81" "abc", 1, "e\xCC\x81"},
        {"flag", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" "x", 1, "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"},
        {"zwj family", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7!", 1,
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
        {"crlf is one", "\r\nx", 1, "\r\n"},
        {"other controls are one each", "a\t\nb", 3, "a\t\n"},
        {"invalid byte counts once", "a\xFF" "b", 2, "a\xFF"},
        {"zero", "abc", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstCharacters(c.text, c.count), c.expected);
    }
    EXPECT_EQ(characterCount("e\xCC\x81\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" "ab"), 4u);
    EXPECT_EQ(characterCount(""), 0u);
}

TEST(UnicodeText, CutsToABytePrefixOnCharacterBoundaries) {
    const std::string combining = "e\xCC\x81";  // 3 bytes, one character
    const std::string euro = "\xE2\x82\xAC";  // 3 bytes
    struct Case {
        const char* name;
        std::string text;
        std::size_t maxBytes;
        std::string expected;
    } cases[] = {
        {"fits whole", "abc", 3, "abc"},
        {"ascii cut", "abcdef", 4, "abcd"},
        {"never inside a code point", "ab" + euro, 4, "ab"},
        {"code point that just fits", "ab" + euro + "c", 5, "ab" + euro},
        {"never inside a cluster", "a" + combining, 3, "a"},
        {"a cluster longer than the limit falls back to code points", combining + combining, 2, "e"},
        {"zero", "abc", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstBytesOfCharacters(c.text, c.maxBytes), c.expected);
    }
}

TEST(UnicodeText, ComparesByCodePointAfterNormalisation) {
    EXPECT_TRUE(textLess("A", "a"));
    EXPECT_TRUE(textLess("a", "b"));
    EXPECT_FALSE(textLess("b", "A"));
    // "é" precomposed and decomposed are the same text after NFC.
    EXPECT_FALSE(textLess("caf\xC3\xA9", "cafe\xCC\x81"));
    EXPECT_FALSE(textLess("cafe\xCC\x81", "caf\xC3\xA9"));
    EXPECT_EQ(nfc("cafe\xCC\x81"), "caf\xC3\xA9");
    EXPECT_EQ(nfc(std::string("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace corvane
