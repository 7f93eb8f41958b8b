// Secrets in the parts of a URL.
#include "core/secrets/secret_urls.h"

#include <array>

#include "core/secrets/secret_key_shapes.h"

namespace corvane {
namespace {

// Where the authority of a URL ends: its path, query or fragment, or the end of the word.
bool endsAuthority(char c) {
    return isAsciiBlank(c) || isQuoteChar(c) || c == '/' || c == '?' || c == '#' || c == '\\';
}

// Where a URL ends in a command or a text: a blank, a quote, its query or fragment, or a bracket.
bool endsUrlPath(char c) {
    return endsUnquotedValue(c) || c == '?' || c == '#' || c == '\\' || c == ']' || c == '}';
}

// A user name that is a token: long, of a token's characters, with digits and
// letters throughout ("ann", "deploy-bot" and "git" are names).
bool userIsToken(std::string_view user) {
    constexpr std::size_t kMinTokenLength = 20;
    constexpr int kMinOfEach = 3;
    if (user.size() < kMinTokenLength) return false;
    int digits = 0;
    int letters = 0;
    for (char c : user) {
        if (isAsciiDigit(c)) {
            ++digits;
        } else if (isAsciiLetter(c)) {
            ++letters;
        } else if (c != '_' && c != '-') {
            return false;
        }
    }
    return digits >= kMinOfEach && letters >= kMinOfEach;
}

void addUserSpan(SecretSpans& spans, std::string_view text, std::size_t begin, std::size_t end) {
    std::string_view user = text.substr(begin, end - begin);
    if (userIsToken(user) && !isKeyShaped(user)) addSecretSpan(spans, text, begin, end);
}

struct WebhookShape {
    std::string_view host;
    std::string_view marker;  // in the path, just before the secret
    bool oneSegment;          // the secret ends at the next "/"
};

constexpr std::array kWebhookShapes = {
    WebhookShape{"hooks.slack.com", "/services/", false},  WebhookShape{"hooks.slack.com", "/workflows/", false},
    WebhookShape{"hooks.slack.com", "/triggers/", false},  WebhookShape{"api.telegram.org", "/bot", true},
    WebhookShape{"discord.com", "/webhooks/", false},      WebhookShape{"discordapp.com", "/webhooks/", false},
    WebhookShape{"webhook.office.com", "/webhookb2/", false}, WebhookShape{"outlook.office.com", "/webhook/", false},
    WebhookShape{"hooks.zapier.com", "/catch/", false},    WebhookShape{"maker.ifttt.com", "/key/", false},
    WebhookShape{"maker.ifttt.com", "/use/", false},       WebhookShape{"ntfy.sh", "/", true},
};

bool startsHost(std::string_view text, std::size_t at) {
    return at == 0 || !(isAsciiAlnum(text[at - 1]) || text[at - 1] == '-' || text[at - 1] == '_');
}

// Where the path after a host at `hostEnd` begins (a port skipped), or npos when none follows.
std::size_t pathStart(std::string_view text, std::size_t hostEnd) {
    std::size_t at = hostEnd;
    if (at < text.size() && text[at] == ':') {
        ++at;
        while (at < text.size() && isAsciiDigit(text[at])) ++at;
    }
    return at < text.size() && text[at] == '/' ? at : std::string_view::npos;
}

// The secret of `shape` in the URL whose host starts at `host`, if its path has one.
void findWebhookAt(std::string_view text, std::size_t host, const WebhookShape& shape, SecretSpans& spans) {
    std::size_t path = pathStart(text, host + shape.host.size());
    if (path == std::string_view::npos) return;
    std::size_t end = path;
    while (end < text.size() && !endsUrlPath(text[end])) ++end;
    std::size_t marker = text.substr(path, end - path).find(shape.marker);
    if (marker == std::string_view::npos) return;
    std::size_t begin = path + marker + shape.marker.size();
    if (shape.oneSegment) {
        std::size_t slash = text.substr(begin, end - begin).find('/');
        if (slash != std::string_view::npos) end = begin + slash;
    }
    addSecretSpan(spans, text, begin, end);
}

// The end of the top-level domain after the dot at `dot` when it is one the
// shapes' hosts end in (.com, .org, .sh) and a path or a port follows, or npos.
std::size_t knownDomainEnd(std::string_view text, std::size_t dot) {
    for (std::string_view domain : {"com", "org", "sh"}) {
        std::size_t end = dot + 1 + domain.size();
        const bool followed = end < text.size() && (text[end] == '/' || text[end] == ':');
        if (followed && text.substr(dot + 1, domain.size()) == domain) return end;
    }
    return std::string_view::npos;
}

}  // namespace

void findUrlUserSecrets(std::string_view text, SecretSpans& spans) {
    for (std::size_t scheme = text.find("://"); scheme != std::string_view::npos; scheme = text.find("://", scheme + 3)) {
        std::size_t begin = scheme + 3;
        std::size_t end = begin;
        while (end < text.size() && !endsAuthority(text[end])) ++end;
        std::string_view authority = text.substr(begin, end - begin);
        auto at = authority.rfind('@');
        if (at == std::string_view::npos) continue;
        auto colon = authority.substr(0, at).find(':');
        if (colon == std::string_view::npos) {
            addUserSpan(spans, text, begin, begin + at);
            continue;
        }
        addUserSpan(spans, text, begin, begin + colon);
        addSecretSpan(spans, text, begin + colon + 1, begin + at);
    }
}

// Each host is looked for only where a known domain ends: most texts hold no ".com/".
void findWebhookSecrets(std::string_view text, SecretSpans& spans) {
    for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', dot + 1)) {
        const std::size_t end = knownDomainEnd(text, dot);
        if (end == std::string_view::npos) continue;
        for (const WebhookShape& shape : kWebhookShapes) {
            if (end < shape.host.size()) continue;
            const std::size_t host = end - shape.host.size();
            if (text.substr(host, shape.host.size()) == shape.host && startsHost(text, host)) {
                findWebhookAt(text, host, shape, spans);
            }
        }
    }
}

}  // namespace corvane
