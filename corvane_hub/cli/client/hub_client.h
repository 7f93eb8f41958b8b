// How the verbs reach a hub: where it listens and its token, and one request
// at a time within a deadline. Blocking sockets and no event loop: a verb
// makes a request or two and exits, and `hook` must start and finish in a few
// milliseconds.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "corvane_hub/net/http_url.h"

namespace corvane {

// The environment the verbs read; unset variables are empty text.
struct HubClientEnvironment {
    std::string hubUrl;       // CC_HUB_URL
    std::string token;        // CC_TOKEN
    std::string xdgDataHome;  // XDG_DATA_HOME
    std::string home;         // HOME
    std::string controlToken; // CC_CONTROL_TOKEN

    static HubClientEnvironment fromProcess();
};

struct HubTarget {
    HttpUrl url;        // the hub's base URL
    std::string token;  // empty when none is known
    std::string urlText;  // as given or made, for messages: "http://127.0.0.1:8787"
    // CC_CONTROL_TOKEN: what a hub on another machine asks for its controls,
    // status and board. Never read from this machine's settings file: the
    // hub here is reached over loopback, where the token does.
    std::string controlToken;
};

// CC_HUB_URL when set, else http://127.0.0.1 with the port of this user's
// hub settings file (8787 when it has none); CC_TOKEN when set, else the
// settings file's token. None when CC_HUB_URL is not an http:// or https://
// URL (https: a hub behind a TLS front, reached through the https module).
std::optional<HubTarget> findHub(const HubClientEnvironment& environment);

struct HubReply {
    int status = 0;
    std::string body;
};

// A reply, or why there is none ("connection refused", "timed out", ...).
struct HubExchange {
    std::optional<HubReply> reply;
    std::string failure;
    bool refused = false;  // the connection was refused: nothing listens there
};

// One request with x-cc-token (when known), the control token as
// "Authorization: Bearer" (when known), Content-Type application/json
// when there is a body, and Connection: close. Gives up at `deadline`, the
// name lookup included; over https the server's certificate must be valid
// for its name. With `replyBy` later than `deadline`, connecting and sending
// still give up at `deadline`, and only the wait for the reply lasts to
// `replyBy` (a hook that waits for a person's answer).
HubExchange hubRequest(const HubTarget& hub, std::string_view method, std::string_view path, std::string_view body,
                       std::chrono::steady_clock::time_point deadline,
                       std::optional<std::chrono::steady_clock::time_point> replyBy = std::nullopt);

// A 403 that says the token given is the hub's ingest token, which from
// another machine only sends events: the request takes the control token.
bool refusedForTheControlToken(const HubReply& reply);

}  // namespace corvane
