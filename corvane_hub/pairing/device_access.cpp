// Reading an answering device's key from a request.
#include "corvane_hub/pairing/device_access.h"

#include "core/text/unicode_text.h"
#include "corvane_hub/pairing/screen_access.h"

namespace corvane {
namespace {

// 400 days, as the screen key's cookie.
constexpr long long kDeviceCookieSeconds = 400LL * 24 * 60 * 60;

std::optional<std::string> cookieNamed(const HttpRequest& head, std::string_view name) {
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

}  // namespace

std::vector<GivenDeviceKey> deviceKeysOf(const HttpRequest& head) {
    std::vector<GivenDeviceKey> keys;
    if (auto query = queryParameter(head.target, "device"); query && !query->empty()) keys.push_back({*query, false});
    if (auto cookie = cookieNamed(head, kDeviceCookie); cookie && !cookie->empty()) keys.push_back({*cookie, true});
    if (auto value = head.header("authorization")) {
        if (auto bearer = bearerCredentials(trimmed(*value))) {
            std::string key(trimmed(*bearer));
            if (!key.empty()) keys.push_back({std::move(key), false});
        }
    }
    return keys;
}

std::string deviceCookieHeader(std::string_view key) {
    return "Set-Cookie: " + std::string(kDeviceCookie) + "=" + std::string(key) +
           "; Path=/; Max-Age=" + std::to_string(kDeviceCookieSeconds) + "; HttpOnly; SameSite=Strict\r\n";
}

}  // namespace corvane
