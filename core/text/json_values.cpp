// Checked JSON reads and exception-free parse and dump.
#include "core/text/json_values.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/text/unicode_text.h"

namespace corvane {

std::optional<std::string> readText(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::optional<bool> readBool(const Json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

std::optional<double> readNumber(const Json& value) {
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    }
    return std::nullopt;
}

std::optional<std::int64_t> readInt64(const Json& value) {
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        // 2^63 itself is out of range; every smaller whole double fits.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

bool nestingWithin(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;  // an escaped quote does not end the string
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > maxDepth) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return true;
}

std::optional<Json> parseJson(std::string_view text) {
    if (!nestingWithin(text, kMaxJsonDepth)) return std::nullopt;
    Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

bool allNumbersFinite(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_float:
            return std::isfinite(value.get<double>());
        case Json::value_t::array:
        case Json::value_t::object:
            for (const auto& element : value) {
                if (!allNumbersFinite(element)) return false;
            }
            return true;
        default:
            return true;
    }
}

namespace {

// The text every value is written as, byte for byte: the library's own
// compact dump, which replaces invalid UTF-8. Written here without its
// per-byte decoding, since every journal line and frame is made of it.
std::string libraryDump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// `text` quoted and escaped as the library escapes it: only the quote, the
// backslash and the control characters; false (with `out` half written) when
// it is not well-formed UTF-8.
bool appendEscapedWellFormed(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (kPlainJsonStringBytes[c]) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = utf8CharacterLength(text, i);
            if (length == 0) return false;
            i += length;
            continue;
        }
        out.append(text, copied, i - copied);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
        copied = ++i;
    }
    out.append(text, copied);
    out += '"';
    return true;
}

void appendString(std::string& out, const std::string& text) {
    const std::size_t start = out.size();
    if (appendEscapedWellFormed(out, text)) return;
    out.resize(start);
    out += libraryDump(Json(text));  // the library's replacement characters
}

template <class Integer>
void appendInteger(std::string& out, Integer number) {
    std::array<char, 24> digits;
    auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
    out.append(digits.data(), end);
}

// The library's shortest form that reads back the same double ("1.0", "1e+20"),
// and null for what JSON cannot hold.
void appendFloat(std::string& out, double number) {
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    std::array<char, 64> digits;
    char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), number);
    out.append(digits.data(), end);
}

void appendCompact(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                appendString(out, key);
                out += ':';
                appendCompact(out, member);
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value.get_ref<const Json::array_t&>()) {
                if (!first) out += ',';
                first = false;
                appendCompact(out, item);
            }
            out += ']';
            return;
        }
        case Json::value_t::string: appendString(out, value.get_ref<const std::string&>()); return;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::number_integer: appendInteger(out, value.get<std::int64_t>()); return;
        case Json::value_t::number_unsigned: appendInteger(out, value.get<std::uint64_t>()); return;
        case Json::value_t::number_float: appendFloat(out, value.get<double>()); return;
        case Json::value_t::null: out += "null"; return;
        default: out += libraryDump(value); return;  // binary and discarded values
    }
}

}  // namespace

std::string compactJson(const Json& value) {
    std::string out;
    appendCompact(out, value);
    return out;
}

void appendCompactJson(std::string& out, const Json& value) { appendCompact(out, value); }

}  // namespace corvane
