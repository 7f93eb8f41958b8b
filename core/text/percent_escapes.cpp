// Both decoders read an escape the same way; they differ in "+" and in what a
// broken escape means.
#include "core/text/percent_escapes.h"

#include "core/text/numbers.h"

namespace corvane {
namespace {

// The byte of the escape "%XX" at `at`, or none when there is no whole one.
std::optional<char> escapedByteAt(std::string_view text, std::size_t at) {
    if (text[at] != '%' || at + 2 >= text.size()) return std::nullopt;
    int high = hexDigitValue(text[at + 1]);
    int low = hexDigitValue(text[at + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<char>(high * 16 + low);
}

}  // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        auto byte = escapedByteAt(text, i);
        if (!byte) return std::nullopt;
        decoded += *byte;
        i += 2;
    }
    return decoded;
}

std::string queryDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (auto byte = escapedByteAt(text, i)) {
            decoded += *byte;
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

}  // namespace corvane
