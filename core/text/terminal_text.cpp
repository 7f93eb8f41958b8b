// Escaping what a terminal would act on.
#include "core/text/terminal_text.h"

#include <cstdint>
#include <cstdio>

#include "core/text/unicode_text.h"

namespace corvane {
namespace {

// The code point of the well-formed UTF-8 character of `length` bytes at `at`.
std::uint32_t codePointAt(std::string_view text, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + i])); };
    if (length == 1) return byte(0);
    std::uint32_t point = byte(0) & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (byte(i) & 0x3F);
    return point;
}

// Characters past ASCII that a terminal acts on or that move text around.
bool isActingCodePoint(std::uint32_t point) {
    return (point >= 0x80 && point <= 0x9F) || point == 0x061C || point == 0x200E || point == 0x200F ||
           (point >= 0x2028 && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

std::string hexEscape(const char* format, unsigned value) {
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// The escape of an ASCII control (below 0x20, or DEL).
std::string controlEscape(unsigned char c) {
    switch (c) {
        case '\a': return "\\a";
        case '\b': return "\\b";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\v': return "\\v";
        case '\f': return "\\f";
        case '\r': return "\\r";
        case 0x1B: return "\\e";
        default: return hexEscape("\\x%02x", c);
    }
}

}  // namespace

std::string terminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x20 || c == 0x7F) {
            out += controlEscape(c);
            ++at;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        const std::size_t length = utf8CharacterLength(text, at);
        if (length == 0) {
            out += hexEscape("\\x%02x", c);
            ++at;
            continue;
        }
        const std::uint32_t point = codePointAt(text, at, length);
        if (isActingCodePoint(point)) {
            out += hexEscape("\\u%04x", point);
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

std::string terminalSafeJson(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t at = 0; at < json.size();) {
        const auto c = static_cast<unsigned char>(json[at]);
        const std::size_t length = c < 0x80 ? 1 : utf8CharacterLength(json, at);
        if (length == 0) {
            // No JSON writer makes these; the replacement character keeps them off the terminal.
            out += hexEscape("\\u%04x", 0xFFFD);
            ++at;
            continue;
        }
        const std::uint32_t point = codePointAt(json, at, length);
        if (point == 0x7F || isActingCodePoint(point)) {
            out += hexEscape("\\u%04x", point);
        } else {
            out.append(json.substr(at, length));
        }
        at += length;
    }
    return out;
}

}  // namespace corvane
