// Secrets told by the words before them, and random words in errors.
#include "core/secrets/secret_phrases.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "core/secrets/secret_key_shapes.h"

namespace corvane {
namespace {

// Longer phrases first, so "secret key" is found before "secret".
constexpr std::array<std::string_view, 13> kSecretPhrases = {
    "passphrase", "password", "passwd",  "pwd",     "token",      "secret key", "secret",
    "apikey",     "api key",  "api-key", "api_key", "access key", "identified",
};

// For each byte, the phrases (bits of kSecretPhrases, in order) that start with it in either case.
constexpr std::array<std::uint32_t, 256> kPhrasesByFirstByte = [] {
    static_assert(kSecretPhrases.size() <= 32);
    std::array<std::uint32_t, 256> phrases{};
    for (std::size_t i = 0; i < kSecretPhrases.size(); ++i) {
        const char first = kSecretPhrases[i].front();
        phrases[static_cast<unsigned char>(first)] |= std::uint32_t{1} << i;
        phrases[static_cast<unsigned char>(first - 'a' + 'A')] |= std::uint32_t{1} << i;
    }
    return phrases;
}();

std::size_t skipSpaces(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
}

// True when the word `word` (lower case) stands at `at`, a word of its own.
bool wordAt(std::string_view text, std::size_t at, std::string_view word) {
    if (!startsWithIgnoringCase(text, at, word)) return false;
    std::size_t end = at + word.size();
    return (at == 0 || !isAsciiAlnum(text[at - 1])) && (end == text.size() || !isAsciiAlnum(text[end]));
}

bool startsQuote(std::string_view text, std::size_t at) {
    if (at < text.size() && text[at] == '\\') ++at;
    return at < text.size() && (text[at] == '\'' || text[at] == '"');
}

// A quoted value: anything but a path or a pattern ("grep -rn password 'src/*.ts'").
void addQuotedValue(std::string_view text, std::size_t at, SecretSpans& spans) {
    SecretSpan value = valueAfter(text, at);
    std::string_view v = text.substr(value.begin, value.end - value.begin);
    if (looksLikePath(v) || v.find('*') != std::string_view::npos) return;
    addSecretSpan(spans, text, value.begin, value.end);
}

// A word that looks made up rather than written: letters and digits mixed.
bool looksMadeUp(std::string_view word) {
    constexpr std::size_t kMinLength = 8;
    constexpr std::size_t kMixedLength = 16;
    if (word.size() < kMinLength || looksLikePath(word) || word.find("://") != std::string_view::npos) return false;
    int digits = 0;
    int lower = 0;
    int upper = 0;
    for (char c : word) {
        digits += isAsciiDigit(c);
        lower += isAsciiLower(c);
        upper += isAsciiUpper(c);
    }
    if (lower + upper == 0) return false;
    return digits >= 2 || (word.size() >= kMixedLength && digits > 0 && lower > 0 && upper > 0);
}

// "IDENTIFIED BY '…'", "IDENTIFIED WITH caching_sha2_password BY '…'".
void findIdentifiedBy(std::string_view text, std::size_t at, SecretSpans& spans) {
    at = skipSpaces(text, at);
    if (wordAt(text, at, "with")) {
        at = skipSpaces(text, at + 4);
        while (at < text.size() && !isAsciiBlank(text[at])) ++at;  // the plugin
        at = skipSpaces(text, at);
    }
    if (!wordAt(text, at, "by")) return;
    at = skipSpaces(text, at + 2);
    if (startsQuote(text, at)) addQuotedValue(text, at, spans);
}

// After a phrase that ends at `at`: where its value begins, past a blank and
// "is", "=" or ":" (or the "(" of PASSWORD('…')), or npos when none follows.
std::size_t valueStart(std::string_view text, std::size_t at, std::string_view phrase) {
    std::size_t after = skipSpaces(text, at);
    const bool blank = after > at;
    if (after < text.size() && (text[after] == '=' || text[after] == ':')) {
        const bool doubled = after + 1 < text.size() && (text[after + 1] == '=' || text[after + 1] == ':');
        return doubled ? std::string_view::npos : skipSpaces(text, after + 1);  // "==" compares
    }
    if (!blank) {
        const bool call = after < text.size() && text[after] == '(' && startsQuote(text, after + 1);
        return call ? after + 1 : std::string_view::npos;
    }
    for (std::string_view connective : {"is", "was"}) {
        if (wordAt(text, after, connective)) return skipSpaces(text, after + connective.size());
    }
    // SET PASSWORD FOR 'ann'@'%' = '…': the quoted value after the account's "=" on that line.
    if (phrase == "password" && wordAt(text, after, "for")) {
        constexpr std::size_t kLongestAccount = 100;
        std::string_view account = text.substr(after, kLongestAccount);
        account = account.substr(0, account.find_first_of("\r\n"));
        std::size_t equals = account.find('=');
        if (equals == std::string_view::npos) return std::string_view::npos;
        std::size_t value = skipSpaces(text, after + equals + 1);
        return startsQuote(text, value) ? value : std::string_view::npos;
    }
    return after;
}

void findPhraseValue(std::string_view text, std::size_t at, std::string_view phrase, SecretSpans& spans) {
    std::size_t begin = valueStart(text, at, phrase);
    if (begin >= text.size()) return;
    if (startsQuote(text, begin)) {
        addQuotedValue(text, begin, spans);
        return;
    }
    std::size_t end = unquotedValueEnd(text, begin);
    std::string_view word = text.substr(begin, end - begin);
    if (looksMadeUp(word) && !isKeyShaped(word)) addSecretSpan(spans, text, begin, end);
}

bool isRandomWordChar(char c) { return isAsciiAlnum(c) || c == '+' || c == '/' || c == '_' || c == '-'; }

enum class CharClass { lower, upper, digit, other };

CharClass classOf(char c) {
    if (isAsciiLower(c)) return CharClass::lower;
    if (isAsciiUpper(c)) return CharClass::upper;
    if (isAsciiDigit(c)) return CharClass::digit;
    return CharClass::other;
}

bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isAgentId(std::string_view word) {
    for (std::string_view prefix : {"req_", "msg_", "toolu_"}) {
        if (word.starts_with(prefix)) return true;
    }
    return false;
}

bool looksRandom(std::string_view word) {
    constexpr std::size_t kMinLength = 20;
    constexpr std::size_t kMinHexLength = 32;
    constexpr std::size_t kLongestWrittenRun = 5;  // "Config", "Server": a word in camel case
    if (word.size() < kMinLength || isAgentId(word)) return false;
    bool hex = true;
    int counts[4] = {};
    std::size_t changes = 0;
    std::size_t lowerRun = 0;
    std::size_t longestLowerRun = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        CharClass kind = classOf(word[i]);
        ++counts[static_cast<int>(kind)];
        hex = hex && isHexDigit(word[i]);
        if (i > 0 && kind != classOf(word[i - 1])) ++changes;
        lowerRun = kind == CharClass::lower ? lowerRun + 1 : 0;
        longestLowerRun = std::max(longestLowerRun, lowerRun);
    }
    const int digits = counts[static_cast<int>(CharClass::digit)];
    const int letters = counts[static_cast<int>(CharClass::lower)] + counts[static_cast<int>(CharClass::upper)];
    if (hex) return word.size() >= kMinHexLength && digits > 0 && letters > 0;
    return counts[static_cast<int>(CharClass::lower)] > 0 && counts[static_cast<int>(CharClass::upper)] > 0 &&
           digits > 0 && changes * 3 >= word.size() && longestLowerRun <= kLongestWrittenRun;
}

}  // namespace

void findSecretPhrases(std::string_view text, SecretSpans& spans) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t phrases = kPhrasesByFirstByte[static_cast<unsigned char>(text[i])];
        if (phrases == 0 || (i > 0 && isAsciiAlnum(text[i - 1]))) continue;
        for (; phrases != 0; phrases &= phrases - 1) {
            const std::string_view phrase = kSecretPhrases[static_cast<std::size_t>(std::countr_zero(phrases))];
            if (!wordAt(text, i, phrase)) continue;
            if (phrase == "identified") {
                findIdentifiedBy(text, i + phrase.size(), spans);
            } else {
                findPhraseValue(text, i + phrase.size(), phrase, spans);
            }
            break;
        }
    }
}

void findRandomWords(std::string_view text, SecretSpans& spans) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (!isRandomWordChar(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && isRandomWordChar(text[end])) ++end;
        std::size_t padded = end;
        while (padded < text.size() && text[padded] == '=') ++padded;  // base64's padding
        if (looksRandom(text.substr(at, end - at))) addSecretSpan(spans, text, at, padded);
        at = padded;
    }
}

}  // namespace corvane
