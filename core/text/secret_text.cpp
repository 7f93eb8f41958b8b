// Finding and hiding secrets in texts. Plain scans over bytes: every pattern is
// ASCII, so bytes of other characters only ever end a word, and the text
// around a secret stays exactly as it was.
#include "core/text/secret_text.h"

#include <array>
#include <vector>

namespace corvane {
namespace {

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isLower(c) || isUpper(c) || isDigit(c); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isQuote(char c) { return c == '"' || c == '\'' || c == '`'; }
char lower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Names of variables, options and headers: "AWS_SECRET_ACCESS_KEY", "--password", "x-cc-token".
bool isNameChar(char c) { return isAlnum(c) || c == '_' || c == '-' || c == '.'; }
// Credentials in a header: RFC 6750's token68 characters.
bool isCredentialChar(char c) {
    return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
}
bool isKeyBodyChar(char c) { return isAlnum(c) || c == '_' || c == '-'; }
// What ends an unquoted value on a command line or in a query string.
bool endsValue(char c) {
    return isSpace(c) || isQuote(c) || c == ';' || c == '&' || c == '|' || c == ')' || c == '(' || c == ',' || c == '<' ||
           c == '>';
}

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text[at + i]) != word[i]) return false;
    }
    return true;
}

bool wordSaysSecret(const std::string& word) {
    for (std::string_view part : {"token", "secret", "passw", "credential"}) {
        if (word.find(part) != std::string::npos) return true;
    }
    if (endsWith(word, "key") || endsWith(word, "keys") || endsWith(word, "auth")) return true;
    if (word == "pwd" || word == "pass" || word == "cookie") return true;
    return word.starts_with("authori") || word.starts_with("authent");
}

// The words of a name: split at anything not a letter or digit, and before an
// upper-case letter that starts a word ("dbPassword", "APIKey").
std::vector<std::string> wordsOf(std::string_view name) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (!isAlnum(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
            continue;
        }
        bool startsWord = isUpper(c) && i > 0 &&
                          (isLower(name[i - 1]) || isDigit(name[i - 1]) ||
                           (isUpper(name[i - 1]) && i + 1 < name.size() && isLower(name[i + 1])));
        if (startsWord && !word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
        word += lower(c);
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// The parts of a text to hide, as [begin, end) byte ranges found by one rule.
struct Hidden {
    std::size_t begin;
    std::size_t end;
};

// `text` with each range replaced by kHiddenSecret; ranges come in order and never overlap.
std::string hide(std::string_view text, const std::vector<Hidden>& ranges) {
    if (ranges.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size() + ranges.size() * kHiddenSecret.size());
    std::size_t at = 0;
    for (const Hidden& range : ranges) {
        out.append(text.substr(at, range.begin - at));
        out.append(kHiddenSecret);
        at = range.end;
    }
    out.append(text.substr(at));
    return out;
}

// A value worth hiding: not empty, not already hidden (also when a cut left
// part of the dots), not a reference to a variable or a command's output
// ("$TOKEN", "$(cat key)").
bool worthHiding(std::string_view value) {
    static constexpr std::string_view kDot = kHiddenSecret.substr(0, 3);
    std::string_view rest = value;
    while (rest.starts_with(kDot)) rest.remove_prefix(kDot.size());
    return !rest.empty() && value.front() != '$';
}

void addRange(std::vector<Hidden>& ranges, std::string_view text, std::size_t begin, std::size_t end) {
    if (!worthHiding(text.substr(begin, end - begin))) return;
    if (!ranges.empty() && begin < ranges.back().end) return;
    ranges.push_back({begin, end});
}

std::size_t unquotedValueEnd(std::string_view text, std::size_t at) {
    while (at < text.size() && !endsValue(text[at])) ++at;
    return at;
}

// The name that ends just before `end`, or an empty view.
std::string_view nameBefore(std::string_view text, std::size_t end) {
    std::size_t begin = end;
    while (begin > 0 && isNameChar(text[begin - 1])) --begin;
    return text.substr(begin, end - begin);
}

// "scheme://user:password@host": the password.
std::vector<Hidden> findUrlPasswords(std::string_view text) {
    std::vector<Hidden> ranges;
    for (std::size_t scheme = text.find("://"); scheme != std::string_view::npos; scheme = text.find("://", scheme + 3)) {
        std::size_t begin = scheme + 3;
        std::size_t end = begin;
        while (end < text.size() && !isSpace(text[end]) && !isQuote(text[end]) && text[end] != '/' && text[end] != '?' &&
               text[end] != '#' && text[end] != '\\') {
            ++end;
        }
        std::string_view authority = text.substr(begin, end - begin);
        auto at = authority.rfind('@');
        if (at == std::string_view::npos) continue;
        auto colon = authority.substr(0, at).find(':');
        if (colon == std::string_view::npos) continue;
        addRange(ranges, text, begin + colon + 1, begin + at);
    }
    return ranges;
}

// "Bearer <token>" anywhere; "Basic <credentials>" when they look encoded
// (a digit or one of "+/=": "basic setup" is prose). Inside an Authorization
// header the header rule below catches any scheme.
std::vector<Hidden> findSchemeCredentials(std::string_view text) {
    std::vector<Hidden> ranges;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i > 0 && isAlnum(text[i - 1])) continue;
        bool bearer = startsWithIgnoringCase(text, i, "bearer");
        bool basic = !bearer && startsWithIgnoringCase(text, i, "basic");
        if (!bearer && !basic) continue;
        std::size_t at = i + (bearer ? 6 : 5);
        if (at >= text.size() || (text[at] != ' ' && text[at] != '\t')) continue;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        std::size_t end = at;
        bool encoded = false;
        while (end < text.size() && isCredentialChar(text[end])) {
            encoded = encoded || isDigit(text[end]) || text[end] == '+' || text[end] == '/' || text[end] == '=';
            ++end;
        }
        if (end - at < 8 || (basic && !encoded)) continue;
        addRange(ranges, text, at, end);
        i = end;
    }
    return ranges;
}

bool isAuthScheme(std::string_view word) {
    for (std::string_view scheme : {"bearer", "basic", "token", "digest", "negotiate", "bot"}) {
        if (word.size() == scheme.size() && startsWithIgnoringCase(word, 0, scheme)) return true;
    }
    return false;
}

// "X-Api-Key: value", "Authorization: Bearer value": one word, or a scheme
// word and the one after it, whose scheme stays.
std::vector<Hidden> findSecretHeaders(std::string_view text) {
    std::vector<Hidden> ranges;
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
        addRange(ranges, text, begin, end);
    }
    return ranges;
}

// "password": "value" in JSON, also with escaped quotes inside a shell string.
std::vector<Hidden> findSecretJsonMembers(std::string_view text) {
    std::vector<Hidden> ranges;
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
        addRange(ranges, text, begin, end);
    }
    return ranges;
}

// NAME=value, --password=value, ?access_token=value; a quoted value keeps its quotes.
std::vector<Hidden> findSecretAssignments(std::string_view text) {
    std::vector<Hidden> ranges;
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
        addRange(ranges, text, begin, end);
    }
    return ranges;
}

// curl's `-u user:password` and `--user user:password`: the password.
std::vector<Hidden> findUserOptions(std::string_view text) {
    std::vector<Hidden> ranges;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '-' || (i > 0 && !isSpace(text[i - 1]))) continue;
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
        while (end < text.size() && !isSpace(text[end]) && !isQuote(text[end])) ++end;
        auto colon = text.substr(at, end - at).find(':');
        if (colon == std::string_view::npos) continue;
        addRange(ranges, text, at + colon + 1, end);
    }
    return ranges;
}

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

// The bytes a key shape's prefix starts with: most places in a text fail
// this one look-up, not the comparison with every prefix.
constexpr std::array<bool, 256> kKeyShapeStarts = [] {
    std::array<bool, 256> starts{};
    for (const KeyShape& shape : kKeyShapes) starts[static_cast<unsigned char>(shape.prefix.front())] = true;
    return starts;
}();

// The end of a key's body after `at`, or `at` when it does not fit `shape`.
std::size_t keyBodyEnd(std::string_view text, std::size_t at, const KeyShape& shape) {
    std::size_t end = at;
    if (shape.upperAlnum) {
        while (end < text.size() && (isUpper(text[end]) || isDigit(text[end]))) ++end;
        return end - at >= shape.minBody && (end == text.size() || !isAlnum(text[end])) ? end : at;
    }
    while (end < text.size() && isKeyBodyChar(text[end])) ++end;
    return end - at >= shape.minBody ? end : at;
}

// "sk_live_…", "ghp_…", "xoxb-…", "AKIA…": the part after the prefix.
std::vector<Hidden> findKeyShapes(std::string_view text) {
    std::vector<Hidden> ranges;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!kKeyShapeStarts[static_cast<unsigned char>(text[i])] || (i > 0 && isAlnum(text[i - 1]))) continue;
        for (const KeyShape& shape : kKeyShapes) {
            if (text.substr(i, shape.prefix.size()) != shape.prefix) continue;
            std::size_t begin = i + shape.prefix.size();
            std::size_t end = keyBodyEnd(text, begin, shape);
            if (end == begin) continue;
            addRange(ranges, text, begin, end);
            i = end;
            break;
        }
    }
    return ranges;
}

}  // namespace

bool nameSaysSecret(std::string_view name) {
    for (const std::string& word : wordsOf(name)) {
        if (wordSaysSecret(word)) return true;
    }
    return false;
}

std::string redactSecrets(std::string_view text) {
    // Each rule reads what the rules before it left, so a hidden part is not
    // found again; a rule that finds nothing, as most do, copies nothing.
    using Finder = std::vector<Hidden> (*)(std::string_view);
    std::string out(text);
    for (Finder find : {findUrlPasswords, findSchemeCredentials, findSecretHeaders, findSecretJsonMembers,
                        findSecretAssignments, findUserOptions, findKeyShapes}) {
        std::vector<Hidden> ranges = find(out);
        if (!ranges.empty()) out = hide(out, ranges);
    }
    return out;
}

}  // namespace corvane
