// Finding and hiding secrets in texts. Every rule reads the same text and
// names the parts to hide; the parts are then hidden in one copy, so a rule
// never misses a secret because another rule hid the words that lead to it,
// and a text in which no rule finds anything, as most are, is copied once.
#include "core/secrets/secret_text.h"

#include <algorithm>

#include "core/secrets/secret_commands.h"
#include "core/secrets/secret_key_shapes.h"
#include "core/secrets/secret_phrases.h"
#include "core/secrets/secret_spans.h"
#include "core/secrets/secret_urls.h"
#include "core/text/unicode_text.h"

namespace corvane {
namespace {

// Names of variables, options and headers: "AWS_SECRET_ACCESS_KEY", "--password", "x-cc-token".
bool isNameChar(char c) { return isAsciiAlnum(c) || c == '_' || c == '-' || c == '.'; }
// Credentials in a header: RFC 6750's token68 characters.
bool isCredentialChar(char c) {
    return isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
}

// `text` with each part hidden; parts that overlap or touch become one.
std::string hide(std::string_view text, SecretSpans& spans) {
    std::sort(spans.begin(), spans.end(), [](const SecretSpan& a, const SecretSpan& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(text.size() + spans.size() * kHiddenSecret.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < spans.size();) {
        std::size_t end = spans[i].end;
        std::size_t next = i + 1;
        while (next < spans.size() && spans[next].begin <= end) end = std::max(end, spans[next++].end);
        out.append(text.substr(at, spans[i].begin - at));
        out.append(kHiddenSecret);
        at = end;
        i = next;
    }
    out.append(text.substr(at));
    return out;
}

// The name that ends just before `end`, or an empty view.
std::string_view nameBefore(std::string_view text, std::size_t end) {
    std::size_t begin = end;
    while (begin > 0 && isNameChar(text[begin - 1])) --begin;
    return text.substr(begin, end - begin);
}

// "Bearer <token>" anywhere; "Basic <credentials>" when they look encoded
// (a digit or one of "+/=": "basic setup" is prose). Inside an Authorization
// header the header rule below catches any scheme.
void findSchemeCredentials(std::string_view text, SecretSpans& spans) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((text[i] != 'b' && text[i] != 'B') || (i > 0 && isAsciiAlnum(text[i - 1]))) continue;
        bool bearer = startsWithIgnoringCase(text, i, "bearer");
        bool basic = !bearer && startsWithIgnoringCase(text, i, "basic");
        if (!bearer && !basic) continue;
        std::size_t at = i + (bearer ? 6 : 5);
        if (at >= text.size() || (text[at] != ' ' && text[at] != '\t')) continue;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        std::size_t end = at;
        bool encoded = false;
        while (end < text.size() && isCredentialChar(text[end])) {
            encoded = encoded || isAsciiDigit(text[end]) || text[end] == '+' || text[end] == '/' || text[end] == '=';
            ++end;
        }
        if (end - at < 8 || (basic && !encoded)) continue;
        addSecretSpan(spans, text, at, end);
        i = end;
    }
}

bool isAuthScheme(std::string_view word) {
    for (std::string_view scheme : {"bearer", "basic", "token", "digest", "negotiate", "bot"}) {
        if (word.size() == scheme.size() && startsWithIgnoringCase(word, 0, scheme)) return true;
    }
    return false;
}

// "X-Api-Key: value", "Authorization: Bearer value": one word, or a scheme
// word and the one after it, whose scheme stays.
void findSecretHeaders(std::string_view text, SecretSpans& spans) {
    for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
        if (text.substr(colon + 1, 2) == "//") continue;
        if (!nameSaysSecret(nameBefore(text, colon))) continue;
        std::size_t begin = colon + 1;
        while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
        std::size_t end = unquotedValueEnd(text, begin);
        if (end < text.size() && text[end] == ' ' && isAuthScheme(text.substr(begin, end - begin))) {
            begin = end;
            while (begin < text.size() && text[begin] == ' ') ++begin;
            end = unquotedValueEnd(text, begin);
        }
        addSecretSpan(spans, text, begin, end);
    }
}

// "password": "value" in JSON, also with escaped quotes inside a shell string.
void findSecretJsonMembers(std::string_view text, SecretSpans& spans) {
    for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
        std::size_t close = colon;
        while (close > 0 && text[close - 1] == ' ') --close;
        if (close == 0 || text[close - 1] != '"') continue;
        std::size_t nameEnd = close - 1;
        if (nameEnd > 0 && text[nameEnd - 1] == '\\') --nameEnd;
        std::string_view name = nameBefore(text, nameEnd);
        if (name.empty() || !nameSaysSecret(name)) continue;
        std::size_t open = colon + 1;
        while (open < text.size() && text[open] == ' ') ++open;
        if (open < text.size() && text[open] == '\\') ++open;
        if (open >= text.size() || text[open] != '"') continue;
        std::size_t begin = open + 1;
        std::size_t end = begin;
        while (end < text.size() && text[end] != '"' && text[end] != '\\') ++end;
        addSecretSpan(spans, text, begin, end);
    }
}

// NAME=value, --password=value, ?access_token=value; a quoted value keeps its quotes.
void findSecretAssignments(std::string_view text, SecretSpans& spans) {
    for (std::size_t equals = text.find('='); equals != std::string_view::npos; equals = text.find('=', equals + 1)) {
        if (equals + 1 < text.size() && text[equals + 1] == '=') {
            ++equals;  // a comparison, "=="
            continue;
        }
        std::string_view name = nameBefore(text, equals);
        if (name.empty() || !nameSaysSecret(name)) continue;
        std::size_t begin = equals + 1;
        std::size_t end;
        if (begin < text.size() && (text[begin] == '"' || text[begin] == '\'')) {
            char quote = text[begin++];
            end = text.find(quote, begin);
            if (end == std::string_view::npos) end = text.size();
        } else {
            end = unquotedValueEnd(text, begin);
        }
        addSecretSpan(spans, text, begin, end);
    }
}

// curl's `-u user:password` and `--user user:password`: the password.
void findUserOptions(std::string_view text, SecretSpans& spans) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '-' || (i > 0 && !isAsciiBlank(text[i - 1]))) continue;
        std::size_t at;
        if (text.substr(i, 3) == "-u ") {
            at = i + 3;
        } else if (text.substr(i, 7) == "--user " || text.substr(i, 7) == "--user=") {
            at = i + 7;
        } else {
            continue;
        }
        while (at < text.size() && text[at] == ' ') ++at;
        if (at < text.size() && (text[at] == '"' || text[at] == '\'')) ++at;
        std::size_t end = at;
        while (end < text.size() && !isAsciiBlank(text[end]) && !isQuoteChar(text[end])) ++end;
        std::string_view value = text.substr(at, end - at);
        auto colon = value.find(':');
        // "-u redis://:password@host" is a URL, whose password the URL rule hides.
        if (colon == std::string_view::npos || value.substr(colon).starts_with("://")) continue;
        addSecretSpan(spans, text, at + colon + 1, end);
    }
}

}  // namespace

bool nameSaysSecret(std::string_view name) { return anyNameWord(name, wordSaysSecret); }

namespace {

// The parts of `text` some rule would hide, in no order.
SecretSpans secretSpansOf(std::string_view text, TextKind kind) {
    using Finder = void (*)(std::string_view, SecretSpans&);
    SecretSpans spans;
    for (Finder find : {findUrlUserSecrets, findWebhookSecrets, findSchemeCredentials, findSecretHeaders,
                        findSecretJsonMembers, findSecretAssignments, findUserOptions, findKeyShapes,
                        findPrivateKeyBlocks, findCommandSecrets, findSecretPhrases}) {
        find(text, spans);
    }
    if (kind == TextKind::error) findRandomWords(text, spans);
    return spans;
}

// What redactSecrets gives once the first search found `spans` in `text`.
std::string hideUntilStable(std::string_view text, SecretSpans spans, TextKind kind) {
    // Hiding can bring a shape together that was not there (a quote hidden
    // inside a value no longer splits a command in two): the text is searched
    // again until nothing more is found, so redacting again changes nothing.
    // Each round hides more, and a text with nothing to hide takes one.
    constexpr int kMostRounds = 8;
    std::string out(text);
    for (int round = 0; round < kMostRounds; ++round) {
        if (round > 0) spans = secretSpansOf(out, kind);
        if (spans.empty()) break;
        out = hide(out, spans);
    }
    return out;
}

}  // namespace

std::string redactSecrets(std::string_view text, TextKind kind) {
    return hideUntilStable(text, secretSpansOf(text, kind), kind);
}

std::string redactedPrefix(std::string_view text, std::size_t limit, TextKind kind) {
    SecretSpans spans = secretSpansOf(text, kind);
    // Most texts: nothing to hide and short enough, kept as they are in one copy.
    if (spans.empty() && text.size() <= limit) return std::string(text);
    std::string hidden = hideUntilStable(text, std::move(spans), kind);
    const bool hidNothing = hidden == text;
    std::string kept = firstBytesOfCharacters(hidden, limit);
    // Nothing hidden and nothing cut: hiding again would find nothing either.
    if (hidNothing && kept.size() == text.size()) return kept;
    for (int round = 0; round < 3; ++round) {
        std::string again = firstBytesOfCharacters(redactSecrets(kept, kind), limit);
        if (again == kept) break;
        kept = std::move(again);
    }
    return kept;
}

}  // namespace corvane
