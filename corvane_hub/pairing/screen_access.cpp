// Deciding which client may read the board.
#include "corvane_hub/pairing/screen_access.h"

#include <vector>

#include "core/text/percent_escapes.h"
#include "core/text/unicode_text.h"

namespace corvane {
namespace {

std::optional<std::string> bearerToken(const HttpRequest& head) {
    auto value = head.header("authorization");
    if (!value) return std::nullopt;
    auto credentials = bearerCredentials(trimmed(*value));
    if (!credentials) return std::nullopt;
    return std::string(trimmed(*credentials));
}

}  // namespace

std::optional<std::string> cookieValue(const HttpRequest& head, std::string_view name) {
    for (const auto& [header, value] : head.headers) {
        if (header != "cookie") continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            auto end = rest.find(';');
            std::string_view pair = trimmed(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            auto equals = pair.find('=');
            if (equals != std::string_view::npos && trimmed(pair.substr(0, equals)) == name) {
                return std::string(trimmed(pair.substr(equals + 1)));
            }
        }
    }
    return std::nullopt;
}

std::string_view toText(ScreensMode mode) { return mode == ScreensMode::open ? "open" : "paired"; }

ScreensReading readScreensMode(const std::optional<std::string>& stored) {
    if (!stored || *stored == "paired") return {};
    if (*stored == "open") return {.mode = ScreensMode::open};
    return {.problem = "\"screens\" is \"" + *stored + "\", neither \"paired\" nor \"open\": screens on the network "
                       "still need the key"};
}

ScreenResource screenResourceOf(const HttpRequest& head) {
    std::string_view path = targetPath(head.target);
    if (path.starts_with("/api/")) return ScreenResource::api;
    // Its form too: it makes a key that answers.
    if (path == "/pair") return ScreenResource::pairingPage;
    if (head.method != "GET") return ScreenResource::none;
    if (path == "/" || path == "/classic") return ScreenResource::page;
    if (path == "/ws") return ScreenResource::webSocket;
    return ScreenResource::none;
}

ScreenDecision decideScreen(const HttpRequest& head, bool fromLoopback, ScreensMode mode, const ScreenPass& pass,
                            bool controlToken) {
    ScreenDecision decision{.resource = screenResourceOf(head)};
    if (decision.resource == ScreenResource::none || fromLoopback) return decision;
    if (decision.resource == ScreenResource::pairingPage) {
        decision.outcome = ScreenDecision::Outcome::hidden;
        return decision;
    }
    // A script with the control token may steer the hub, so it may read what it steers.
    if (mode == ScreensMode::open || controlToken) return decision;

    std::vector<std::optional<std::string>> given = {queryParameter(head.target, "key"), cookieValue(head, kScreenCookie),
                                                     bearerToken(head)};
    for (const auto& key : given) {
        if (!key || key->empty()) continue;
        if (auto generation = pass.admits(*key)) {
            decision.outcome = ScreenDecision::Outcome::admitted;
            decision.generation = *generation;
            decision.key = *key;
            decision.wrongKey = false;
            return decision;
        }
        decision.wrongKey = true;
    }
    decision.outcome = ScreenDecision::Outcome::refused;
    return decision;
}

std::string screenCookieHeader(std::string_view key) {
    return "Set-Cookie: " + std::string(kScreenCookie) + "=" + std::string(key) +
           "; Path=/; Max-Age=" + std::to_string(kCookieSeconds) + "; HttpOnly; SameSite=Strict\r\n";
}

std::optional<std::string> queryParameter(std::string_view target, std::string_view name) {
    auto question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        auto end = query.find('&');
        std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        auto equals = pair.find('=');
        std::string_view key = pair.substr(0, equals);
        if (queryDecoded(key) != name) continue;
        return equals == std::string_view::npos ? std::string() : queryDecoded(pair.substr(equals + 1));
    }
    return std::nullopt;
}

}  // namespace corvane
