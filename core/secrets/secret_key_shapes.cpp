// Keys known by their shape. Most places in a text start no key: one look-up
// of the byte decides that, before any prefix is compared.
#include "core/secrets/secret_key_shapes.h"

#include <array>
#include <bit>
#include <cstdint>

#include "core/secrets/secret_text.h"

namespace corvane {
namespace {

struct KeyShape {
    std::string_view prefix;
    std::size_t minBody;
    bool upperAlnum = false;  // AWS access key ids: A-Z and 0-9 only
};

// Longer prefixes first, so "sk-ant-" is found before "sk-".
constexpr std::array kKeyShapes = {
    KeyShape{"github_pat_", 20}, KeyShape{"sk_live_", 8},  KeyShape{"sk_test_", 8},  KeyShape{"rk_live_", 8},
    KeyShape{"rk_test_", 8},     KeyShape{"sk-proj-", 10}, KeyShape{"sk-ant-", 10},  KeyShape{"whsec_", 8},
    KeyShape{"glpat-", 16},      KeyShape{"xoxa-", 10},    KeyShape{"xoxb-", 10},    KeyShape{"xoxp-", 10},
    KeyShape{"xoxr-", 10},       KeyShape{"xoxs-", 10},    KeyShape{"xapp-", 10},    KeyShape{"ghp_", 20},
    KeyShape{"gho_", 20},        KeyShape{"ghu_", 20},     KeyShape{"ghs_", 20},     KeyShape{"ghr_", 20},
    KeyShape{"npm_", 30},        KeyShape{"AIza", 30},     KeyShape{"sk-", 20},      KeyShape{"hf_", 30},
    KeyShape{"AKIA", 16, true},  KeyShape{"ASIA", 16, true},
};

// A JSON Web Token: three base64url parts, the first two JSON objects ("eyJ" is "{\"").
constexpr std::string_view kTokenStart = "eyJ";
constexpr std::size_t kMinTokenPart = 10;

// For each byte, the shapes (bits of kKeyShapes) whose prefix starts with it.
constexpr std::array<std::uint32_t, 256> kShapesByFirstByte = [] {
    static_assert(kKeyShapes.size() <= 32);
    std::array<std::uint32_t, 256> shapes{};
    for (std::size_t i = 0; i < kKeyShapes.size(); ++i) {
        shapes[static_cast<unsigned char>(kKeyShapes[i].prefix.front())] |= std::uint32_t{1} << i;
    }
    return shapes;
}();

constexpr std::array<bool, 256> kKeyShapeStarts = [] {
    std::array<bool, 256> starts{};
    for (std::size_t c = 0; c < starts.size(); ++c) starts[c] = kShapesByFirstByte[c] != 0;
    starts[static_cast<unsigned char>(kTokenStart.front())] = true;
    return starts;
}();

bool isKeyBodyChar(char c) { return isAsciiAlnum(c) || c == '_' || c == '-'; }

// The end of a key's body after `at`, or `at` when it does not fit `shape`.
std::size_t keyBodyEnd(std::string_view text, std::size_t at, const KeyShape& shape) {
    std::size_t end = at;
    if (shape.upperAlnum) {
        while (end < text.size() && (isAsciiUpper(text[end]) || isAsciiDigit(text[end]))) ++end;
        return end - at >= shape.minBody && (end == text.size() || !isAsciiAlnum(text[end])) ? end : at;
    }
    while (end < text.size() && isKeyBodyChar(text[end])) ++end;
    return end - at >= shape.minBody ? end : at;
}

std::size_t keyPartEnd(std::string_view text, std::size_t at) {
    while (at < text.size() && isKeyBodyChar(text[at])) ++at;
    return at;
}

// The end of a token's body after "eyJ" at `at`, or `at`: header, payload and signature.
std::size_t tokenBodyEnd(std::string_view text, std::size_t at) {
    std::size_t header = keyPartEnd(text, at);
    if (header - at < kMinTokenPart || header >= text.size() || text[header] != '.') return at;
    std::size_t payload = keyPartEnd(text, header + 1);
    if (payload - header - 1 < kMinTokenPart || payload >= text.size() || text[payload] != '.') return at;
    return keyPartEnd(text, payload + 1);
}

// The end of the key's body that starts with a prefix at `at`, and where the body begins.
SecretSpan keyBodyAt(std::string_view text, std::size_t at) {
    if (text.substr(at, kTokenStart.size()) == kTokenStart) {
        std::size_t begin = at + kTokenStart.size();
        return {begin, tokenBodyEnd(text, begin)};
    }
    std::uint32_t shapes = kShapesByFirstByte[static_cast<unsigned char>(text[at])];
    for (; shapes != 0; shapes &= shapes - 1) {
        const KeyShape& shape = kKeyShapes[static_cast<std::size_t>(std::countr_zero(shapes))];
        if (text.substr(at, shape.prefix.size()) != shape.prefix) continue;
        std::size_t begin = at + shape.prefix.size();
        std::size_t end = keyBodyEnd(text, begin, shape);
        if (end != begin) return {begin, end};
    }
    return {at, at};
}

bool onlyTheMark(std::string_view rest) {
    static constexpr std::string_view kDot = kHiddenSecret.substr(0, 3);
    if (rest.empty()) return false;
    while (rest.starts_with(kDot)) rest.remove_prefix(kDot.size());
    return rest.empty();
}

// "-----BEGIN RSA PRIVATE KEY-----": the end of its label's dashes, or npos for another block.
std::size_t privateKeyHeaderEnd(std::string_view text, std::size_t begin) {
    std::size_t at = begin + std::string_view("-----BEGIN ").size();
    std::size_t label = at;
    while (at < text.size() && (isAsciiUpper(text[at]) || isAsciiDigit(text[at]) || text[at] == ' ')) ++at;
    if (text.substr(label, at - label).find("PRIVATE KEY") == std::string_view::npos) return std::string_view::npos;
    while (at < text.size() && text[at] == '-') ++at;
    return at;
}

// A blank or a line break written as "\n" inside a quoted string: its length, or 0.
std::size_t breakAt(std::string_view text, std::size_t at) {
    if (isAsciiBlank(text[at])) return 1;
    if (text[at] == '\\' && at + 1 < text.size() && (text[at + 1] == 'n' || text[at + 1] == 'r')) return 2;
    return 0;
}

// The same, ending just before `end`.
std::size_t breakBefore(std::string_view text, std::size_t end) {
    if (isAsciiBlank(text[end - 1])) return 1;
    if (end >= 2 && text[end - 2] == '\\' && (text[end - 1] == 'n' || text[end - 1] == 'r')) return 2;
    return 0;
}

}  // namespace

void findKeyShapes(std::string_view text, SecretSpans& spans) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!kKeyShapeStarts[static_cast<unsigned char>(text[i])] || (i > 0 && isAsciiAlnum(text[i - 1]))) continue;
        SecretSpan body = keyBodyAt(text, i);
        if (body.end == body.begin) continue;
        addSecretSpan(spans, text, body.begin, body.end);
        i = body.end;
    }
}

void findPrivateKeyBlocks(std::string_view text, SecretSpans& spans) {
    constexpr std::string_view kBegin = "-----BEGIN ";
    for (std::size_t begin = text.find(kBegin); begin != std::string_view::npos; begin = text.find(kBegin, begin + 1)) {
        std::size_t at = privateKeyHeaderEnd(text, begin);
        if (at == std::string_view::npos) continue;
        while (at < text.size() && breakAt(text, at) > 0) at += breakAt(text, at);
        std::size_t end = text.find("-----END", at);
        if (end == std::string_view::npos) end = text.size();
        const std::size_t next = end;
        // The line breaks around the key stay, so the block keeps its lines.
        while (end > at && breakBefore(text, end) > 0 && end - breakBefore(text, end) >= at) {
            end -= breakBefore(text, end);
        }
        addSecretSpan(spans, text, at, end);
        begin = next;
        if (begin >= text.size()) break;
    }
}

bool isKeyShaped(std::string_view value) {
    if (value.empty() || !kKeyShapeStarts[static_cast<unsigned char>(value.front())]) return false;
    if (value.starts_with(kTokenStart)) {
        std::string_view rest = value.substr(kTokenStart.size());
        if (onlyTheMark(rest) || tokenBodyEnd(value, kTokenStart.size()) == value.size()) return true;
    }
    for (std::uint32_t shapes = kShapesByFirstByte[static_cast<unsigned char>(value.front())]; shapes != 0;
         shapes &= shapes - 1) {
        const KeyShape& shape = kKeyShapes[static_cast<std::size_t>(std::countr_zero(shapes))];
        if (!value.starts_with(shape.prefix)) continue;
        std::string_view rest = value.substr(shape.prefix.size());
        if (onlyTheMark(rest)) return true;
        std::size_t end = keyBodyEnd(value, shape.prefix.size(), shape);
        if (end != shape.prefix.size() && end == value.size()) return true;
    }
    return false;
}

}  // namespace corvane
