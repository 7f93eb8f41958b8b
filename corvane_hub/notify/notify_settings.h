// Where notifications go and how, as the settings file keeps them under
// "notify": {"enabled", "url", "format", "headers", "desktop", "grace", "actions"}. A
// value that does not fit is ignored (its default holds) with a problem to
// log, which never names a header's value: those carry bearer tokens.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/json_values.h"
#include "corvane_hub/net/http_url.h"

namespace corvane {

// The two shapes of a push: a JSON body for generic webhooks, or the plain
// text with Title/Priority/Tags headers that self-hosted phone push servers take.
enum class PushFormat { json, ntfy };

std::string_view toText(PushFormat format);

struct NotifySettings {
    static constexpr double kDefaultGrace = 10.0;
    // A block longer than this is not a prompt answered at the terminal.
    static constexpr double kMaxGrace = 3600.0;

    bool enabled = true;                         // the tray's and `control notify`'s switch
    std::optional<HttpUrl> url;                  // none: nothing is pushed
    PushFormat format = PushFormat::json;
    std::map<std::string, std::string> headers;  // sent with every push, by name
    bool desktop = true;                         // desktop notifications where there is a desktop
    double grace = kDefaultGrace;                // seconds a block may last unannounced
    // A push for a held prompt carries Allow and Deny: whoever holds the
    // notification may answer that one prompt.
    bool actions = false;

    bool operator==(const NotifySettings&) const = default;
};

struct NotifyReading {
    NotifySettings settings;
    // "notify.format must be \"json\" or \"ntfy\"; ignored"
    std::vector<std::string> problems;
};

// Reads the value stored under "notify"; any JSON value, an object when sound.
NotifyReading readNotifySettings(const Json& stored);

// Header names the client sets itself, or that would change how the request
// is framed: the settings may not replace them.
bool isReservedHeader(std::string_view name);

}  // namespace corvane
