// Typed reads of single JSON values, checked before any conversion.
// Every reader returns none for a value of another type; nothing is converted
// from text. Integers outside the signed 64-bit range count as the wrong type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane {

using Json = nlohmann::json;

// Sets `object[key]` to the value when there is one; leaves the key out otherwise.
template <class T>
void putIfPresent(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

std::optional<std::string> readText(const Json& value);
std::optional<bool> readBool(const Json& value);
// Any JSON number (integer or with a fraction); always finite.
std::optional<double> readNumber(const Json& value);
// A JSON integer in the signed 64-bit range, or a number with a fraction whose
// value is whole and in range (3.0 reads as 3; 3.5 does not read).
std::optional<std::int64_t> readInt64(const Json& value);

// Strict decoding of an optional member: an absent or null key leaves `out`
// none and succeeds; a present key of the wrong type fails.
template <class T, class Reader>
bool readOptionalMember(const Json& object, const char* key, std::optional<T>& out, Reader read) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    auto value = read(*it);
    if (!value) return false;
    out = std::move(*value);
    return true;
}

// Strict decoding of a required member: absent, null or mistyped fails.
template <class T, class Reader>
bool readRequiredMember(const Json& object, const char* key, T& out, Reader read) {
    auto it = object.find(key);
    if (it == object.end()) return false;
    auto value = read(*it);
    if (!value) return false;
    out = std::move(*value);
    return true;
}

// Lenient reading of a member: anything that does not fit is simply absent.
template <class Reader>
auto readLenientMember(const Json& object, const char* key, Reader read) -> decltype(read(object)) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return read(*it);
}

// The bytes that stand for themselves inside a JSON string: printable ASCII
// but the quote and the backslash. A table, since strings are most of every
// text read or written and a lookup per byte is the cheapest test.
inline constexpr std::array<bool, 256> kPlainJsonStringBytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

// Deepest nesting of arrays and objects the hub parses. No agent's payload
// comes near it, and printing, comparing or copying a value recurses once per
// level: a document nested thousands deep would overflow the stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

// False when an array or object in `text` opens more than `maxDepth` levels
// deep, counting brackets outside strings. Text that is not JSON may pass:
// the parser judges that.
bool nestingWithin(std::string_view text, std::size_t maxDepth);

// Parses text without exceptions; none when it is not JSON or is nested
// deeper than kMaxJsonDepth (refused before any value is built).
std::optional<Json> parseJson(std::string_view text);

// True when every number in `value` is finite (the encoder must refuse others).
bool allNumbersFinite(const Json& value);

// Compact JSON text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string compactJson(const Json& value);
// The same, appended to `out`, which a caller that knows the size has reserved.
void appendCompactJson(std::string& out, const Json& value);

}  // namespace corvane
