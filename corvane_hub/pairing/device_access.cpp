// Reading an answering device's key from a request.
#include "corvane_hub/pairing/device_access.h"

#include "core/text/unicode_text.h"
#include "corvane_hub/pairing/screen_access.h"

namespace corvane {

std::vector<GivenDeviceKey> deviceKeysOf(const HttpRequest& head) {
    std::vector<GivenDeviceKey> keys;
    if (auto query = queryParameter(head.target, "device"); query && !query->empty()) keys.push_back({*query, false});
    if (auto cookie = cookieValue(head, kDeviceCookie); cookie && !cookie->empty()) keys.push_back({*cookie, true});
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
           "; Path=/; Max-Age=" + std::to_string(kCookieSeconds) + "; HttpOnly; SameSite=Strict\r\n";
}

}  // namespace corvane
