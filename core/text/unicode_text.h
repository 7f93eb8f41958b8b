// Text as a reader sees it: cut and counted by extended grapheme clusters,
// compared by code points after canonical (NFC) normalisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// The first `count` grapheme clusters of `text` (the whole text when shorter).
// Invalid UTF-8 bytes count as one character each and are kept as they are.
std::string firstCharacters(std::string_view text, std::size_t count);

// The longest start of `text` that is at most `maxBytes` long and ends on a
// character (grapheme cluster) boundary; on a code point boundary when a
// single cluster is longer than that.
std::string firstBytesOfCharacters(std::string_view text, std::size_t maxBytes);

// The length (1 to 4) of the well-formed UTF-8 character that starts at
// `text[at]`, or 0: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t utf8CharacterLength(std::string_view text, std::size_t at);

// Appends the UTF-8 form of `codePoint`, a Unicode scalar value.
void appendUtf8(std::string& out, std::uint32_t codePoint);

// Number of grapheme clusters in `text`.
std::size_t characterCount(std::string_view text);

// `text` without the spaces, tabs, carriage returns and line feeds at either end.
std::string_view trimmed(std::string_view text);

// NFC form of `text`; invalid UTF-8 comes back unchanged.
std::string nfc(std::string_view text);

// Orders texts by Unicode scalar values after NFC ("A" < "a" < "b").
bool textLess(std::string_view a, std::string_view b);

}  // namespace corvane
