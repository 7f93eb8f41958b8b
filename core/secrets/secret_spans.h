// What the rules that find secrets in a text share: the parts they find, and
// the tests of a name or a value they agree on. Every pattern is ASCII, so a
// byte of another character only ever ends a word, and the text around a
// secret stays exactly as it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A part of a text to hide: bytes [begin, end).
struct SecretSpan {
    std::size_t begin;
    std::size_t end;
};
// What the rules found, in any order; parts that overlap or touch are hidden as one.
using SecretSpans = std::vector<SecretSpan>;

// Adds text[begin, end) when it is worth hiding: not empty, not a reference
// to a variable or a command's output ("$TOKEN", "$(cat key)"), and not
// starting with the mark (or the part of it a cut left): that one was hidden.
void addSecretSpan(SecretSpans& spans, std::string_view text, std::size_t begin, std::size_t end);

constexpr bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiLetter(char c) { return isAsciiLower(c) || isAsciiUpper(c); }
constexpr bool isAsciiAlnum(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }
constexpr bool isAsciiBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
constexpr bool isQuoteChar(char c) { return c == '"' || c == '\'' || c == '`'; }

// True when text[at...] starts with `word` (lower case), whatever the case of the text.
bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view word);

// What ends an unquoted value on a command line or in a query string: a
// blank, a quote, or one of ; & | ( ) , < >.
bool endsUnquotedValue(char c);
// The end of the unquoted value that starts at `at`.
std::size_t unquotedValueEnd(std::string_view text, std::size_t at);

// A value on a command line after `at` (blanks skipped): the inside of a
// quoted one ('…', "…", also \"…\" inside a shell string), else the word up
// to endsUnquotedValue; an empty span at the text's end.
SecretSpan valueAfter(std::string_view text, std::size_t at);

// Calls `visit` with each word of a name, in lower case, until it returns
// true, and says whether one did. Words are split at anything not a letter or
// digit, and before an upper-case letter that starts a word ("dbPassword",
// "APIKey").
template <class Visit>
bool anyNameWord(std::string_view name, Visit&& visit) {
    std::string word;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (!isAsciiAlnum(c)) {
            if (!word.empty() && visit(std::string_view(word))) return true;
            word.clear();
            continue;
        }
        const bool startsWord = isAsciiUpper(c) && i > 0 &&
                                (isAsciiLower(name[i - 1]) || isAsciiDigit(name[i - 1]) ||
                                 (isAsciiUpper(name[i - 1]) && i + 1 < name.size() && isAsciiLower(name[i + 1])));
        if (startsWord && !word.empty()) {
            if (visit(std::string_view(word))) return true;
            word.clear();
        }
        word += isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return !word.empty() && visit(std::string_view(word));
}

// True for a word of a name that says its value is secret: it holds "token",
// "secret", "passw" or "credential", ends in "key" or "auth", is "pwd",
// "pass", "passphrase", "cookie", "jwt", "sig" or "signature", or begins with
// "authori" or "authent".
bool wordSaysSecret(std::string_view word);

// A file's path or a host name rather than a secret: it starts with "/", "~"
// or ".", or ends in what reads as a file name's extension or a top-level
// domain ("client.key", "api.example.com"; not the last part of a JWT).
bool looksLikePath(std::string_view value);

}  // namespace corvane
