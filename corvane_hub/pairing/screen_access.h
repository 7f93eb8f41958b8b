// Who may read the board. Clients on this machine (loopback) read freely, as
// does everyone when the settings say "screens": "open", and a script that
// gives the hub's control token. Any other client needs the screen key for the
// pages, /ws and everything under /api/: `?key=` on its first visit, after
// which a cookie (HttpOnly, SameSite=Strict) keeps it, so a TV that reloads
// stays paired; scripts may send it as a bearer token. The pairing page, which
// shows the key, is for this machine only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane_hub/net/http_request.h"
#include "corvane_hub/pairing/screen_pass.h"

namespace corvane {

// 400 days in seconds: browsers cap a cookie's life there.
inline constexpr long long kCookieSeconds = 400LL * 24 * 60 * 60;

// The value of the request's cookie `name`, if it sent one.
std::optional<std::string> cookieValue(const HttpRequest& head, std::string_view name);

enum class ScreensMode { paired, open };

std::string_view toText(ScreensMode mode);

// The stored "screens" setting: "paired" (also when not stored) or "open";
// any other text keeps the board paired and says why.
struct ScreensReading {
    ScreensMode mode = ScreensMode::paired;
    std::optional<std::string> problem;
};
ScreensReading readScreensMode(const std::optional<std::string>& stored);

// What a request would read.
enum class ScreenResource {
    none,         // not the board: ingest, health, controls (the tokens guard those)
    page,         // GET / and /classic, with any query
    webSocket,    // /ws
    api,          // any path under /api/
    pairingPage,  // /pair: the key and its QR code, and the form that pairs a device to answer
};
ScreenResource screenResourceOf(const HttpRequest& head);

struct ScreenDecision {
    enum class Outcome {
        open,      // no key needed (this machine, open screens, or the control token)
        admitted,  // the key was given
        refused,   // a screen on the network without the key: the pairing hint, or 401
        hidden,    // the pairing page, asked from the network: as if there were none
    };
    ScreenResource resource = ScreenResource::none;
    Outcome outcome = Outcome::open;
    std::uint64_t generation = 0;  // admitted: the key generation it came in with
    std::string key;               // admitted: the key it gave, for its cookie
    bool wrongKey = false;         // refused although a key was given (an old one, say)
};

// The decision for `head` from a client that is or is not on loopback, and
// that did or did not give the control token (checked by the server). The
// key may come as `?key=` in the target, as the cookie kScreenCookie, or as
// "Authorization: Bearer <key>"; the first that `pass` admits counts.
ScreenDecision decideScreen(const HttpRequest& head, bool fromLoopback, ScreensMode mode, const ScreenPass& pass,
                            bool controlToken = false);

inline constexpr std::string_view kScreenCookie = "corvane_screen";

// The header line (with its CRLF) that keeps `key` in the screen's browser for
// 400 days (the longest a browser keeps a cookie), sent again on each visit.
std::string screenCookieHeader(std::string_view key);

// The value of the query parameter `name` in `target`, percent-decoded; none
// when absent.
std::optional<std::string> queryParameter(std::string_view target, std::string_view name);

}  // namespace corvane
