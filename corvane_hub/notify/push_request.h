// The HTTP request that pushes one moment: a JSON body for generic webhooks,
// or the plain-text form of self-hosted phone push servers (ntfy and its
// kind), where the title, priority and tags travel as headers.
#pragma once

#include <map>
#include <string>

#include "core/moments/moment.h"
#include "corvane_hub/net/http_client.h"
#include "corvane_hub/net/http_url.h"
#include "corvane_hub/notify/notify_settings.h"

namespace corvane {

// Where and how pushes go, fixed at start.
struct PushTarget {
    HttpUrl url;
    PushFormat format = PushFormat::json;
    std::map<std::string, std::string> headers;  // the user's, added to every push
    std::string boardUrl;                        // this hub's detail page, for the reader to open

    bool operator==(const PushTarget&) const = default;
};

// POST to the target's URL. JSON: {"title","message","status","session","url"}
// with "session" only for a session that needs its user, whose link then opens
// its timeline (the detail page's "#session=ID"). ntfy: the message as
// the body; Title (RFC 2047 encoded when not plain ASCII), Priority (alert
// high, watch default, healthy low), Tags and Click as headers. The user's
// headers come last and win. A moment's actions become ntfy's Actions header
// (http buttons that POST and clear the notification) or, in JSON,
// "actions": [{"label","url","method"}], each at the board's host.

HttpCall pushCall(const Moment& moment, const PushTarget& target);

// Where a notification's reader lands: the detail page at `boardUrl`, opened
// on the session's timeline ("#session=ID", escaped) when a session needs its user.
std::string momentLink(const Moment& moment, const std::string& boardUrl);

// `text` as one header value: control characters become spaces, and text
// that is not plain ASCII becomes one RFC 2047 encoded word ("=?UTF-8?B?...?=").
std::string headerText(const std::string& text);

}  // namespace corvane
