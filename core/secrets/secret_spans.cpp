// The parts and tests the secret rules share.
#include "core/secrets/secret_spans.h"

#include "core/secrets/secret_text.h"

namespace corvane {
namespace {

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A value worth hiding: not empty, not a reference to a variable or a
// command's output, and not already hidden. A value that starts with the mark
// (or what a cut left of it) was hidden before, and what follows the mark is
// what the rule that hid it left standing ("postgres://app:•••@db"): taking
// it too would only eat into the text around a secret, one search at a time.
bool worthHiding(std::string_view value) {
    static constexpr std::string_view kDot = kHiddenSecret.substr(0, 3);
    return !value.empty() && !value.starts_with(kDot) && value.front() != '$';
}

}  // namespace

void addSecretSpan(SecretSpans& spans, std::string_view text, std::size_t begin, std::size_t end) {
    if (begin >= end || !worthHiding(text.substr(begin, end - begin))) return;
    spans.push_back({begin, end});
}

bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view word) {
    if (at > text.size() || text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = text[at + i];
        if ((isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c) != word[i]) return false;
    }
    return true;
}

bool endsUnquotedValue(char c) {
    return isAsciiBlank(c) || isQuoteChar(c) || c == ';' || c == '&' || c == '|' || c == ')' || c == '(' || c == ',' ||
           c == '<' || c == '>';
}

std::size_t unquotedValueEnd(std::string_view text, std::size_t at) {
    while (at < text.size() && !endsUnquotedValue(text[at])) ++at;
    return at;
}

SecretSpan valueAfter(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    bool escaped = at + 1 < text.size() && text[at] == '\\' && (text[at + 1] == '"' || text[at + 1] == '\'');
    if (escaped) ++at;
    if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
        const char quote = text[at++];
        std::size_t end = text.find(quote, at);
        if (end == std::string_view::npos) end = text.size();
        if (escaped && end > at && text[end - 1] == '\\') --end;
        return {at, end};
    }
    return {at, unquotedValueEnd(text, at)};
}

bool wordSaysSecret(std::string_view word) {
    using namespace std::string_view_literals;
    for (std::string_view part : {"token"sv, "secret"sv, "passw"sv, "credential"sv}) {
        if (word.find(part) != std::string_view::npos) return true;
    }
    if (endsWith(word, "key") || endsWith(word, "keys") || endsWith(word, "auth")) return true;
    for (std::string_view whole : {"pwd"sv, "pass"sv, "passphrase"sv, "cookie"sv, "jwt"sv, "sig"sv, "signature"sv}) {
        if (word == whole) return true;
    }
    return word.starts_with("authori") || word.starts_with("authent");
}

bool looksLikePath(std::string_view value) {
    if (value.empty()) return false;
    if (value.front() == '/' || value.front() == '~' || value.front() == '.') return true;
    auto dot = value.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view extension = value.substr(dot + 1);
    if (extension.empty() || extension.size() > 5 || !isAsciiLetter(extension.front())) return false;
    for (char c : extension) {
        if (!isAsciiAlnum(c)) return false;
    }
    return true;
}

}  // namespace corvane
