// Where a request carries an answering device's key: `?device=` on the
// detail page's first visit (which keeps it in a cookie of its own,
// HttpOnly and SameSite=Strict, apart from the screen key's), the cookie, or
// "Authorization: Bearer <key>" from a script.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane_hub/net/http_request.h"

namespace corvane {

inline constexpr std::string_view kDeviceCookie = "corvane_device";

struct GivenDeviceKey {
    std::string key;
    // A browser sends a cookie with whatever page asks: such a key counts only
    // with an Origin of the hub's own.
    bool fromCookie = false;
};

// Every key the request gives, the address's first, then the cookie, then the bearer.
std::vector<GivenDeviceKey> deviceKeysOf(const HttpRequest& head);

// The header line (with its CRLF) that keeps `key` in the device's browser.
std::string deviceCookieHeader(std::string_view key);

}  // namespace corvane
