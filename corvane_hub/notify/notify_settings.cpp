// Reading the "notify" object, key by key.
#include "corvane_hub/notify/notify_settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "core/text/ascii_text.h"

namespace corvane {
namespace {

// The characters of an HTTP header name (a "token").
bool isHeaderName(std::string_view name) {
    constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [&](unsigned char c) {
        return std::isalnum(c) || kSymbols.find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// Control characters (a line break above all) would end the header early.
bool isHeaderValue(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

void readHeaders(const Json& value, NotifyReading& reading) {
    if (!value.is_object()) {
        reading.problems.push_back(R"(notify.headers must be an object of names and texts; ignored)");
        return;
    }
    for (const auto& [name, text] : value.items()) {
        auto content = readText(text);
        // The name is shown only when it is a sound one; the value never is.
        if (!isHeaderName(name)) {
            reading.problems.push_back("notify.headers has a name that is no header name; that header is ignored");
        } else if (isReservedHeader(name)) {
            reading.problems.push_back("notify.headers may not set " + name + "; ignored");
        } else if (!content || !isHeaderValue(*content)) {
            reading.problems.push_back("notify.headers." + name + " must be one line of text; ignored");
        } else {
            reading.settings.headers[name] = *content;
        }
    }
}

void readKey(const std::string& key, const Json& value, NotifyReading& reading) {
    NotifySettings& settings = reading.settings;
    auto problem = [&reading, &key](const std::string& what) {
        reading.problems.push_back("notify." + key + " must be " + what + "; ignored");
    };
    if (key == "enabled") {
        if (auto on = readBool(value)) settings.enabled = *on; else problem("true or false");
    } else if (key == "url") {
        auto text = readText(value);
        auto url = text ? HttpUrl::parse(*text) : std::nullopt;
        // An empty text is how a user switches the push off.
        if (text && text->empty()) settings.url.reset();
        else if (url) settings.url = std::move(url);
        else problem("an http:// or https:// URL without user info, query or fragment");
    } else if (key == "format") {
        auto text = readText(value);
        if (text == "json") settings.format = PushFormat::json;
        else if (text == "ntfy") settings.format = PushFormat::ntfy;
        else problem(R"("json" or "ntfy")");
    } else if (key == "headers") {
        readHeaders(value, reading);
    } else if (key == "desktop") {
        if (auto on = readBool(value)) settings.desktop = *on; else problem("true or false");
    } else if (key == "actions") {
        if (auto on = readBool(value)) settings.actions = *on; else problem("true or false");
    } else if (key == "grace") {
        auto seconds = readNumber(value);
        if (seconds && *seconds >= 0 && *seconds <= NotifySettings::kMaxGrace) settings.grace = *seconds;
        else problem("a number of seconds from 0 to 3600");
    }
    // Other keys belong to someone else (a newer hub, say) and stay in the file.
}

}  // namespace

std::string_view toText(PushFormat format) { return format == PushFormat::ntfy ? "ntfy" : "json"; }

bool isReservedHeader(std::string_view name) {
    constexpr std::array<std::string_view, 5> kReserved = {"Host", "Content-Length", "Transfer-Encoding", "Connection",
                                                           "Upgrade"};
    return std::any_of(kReserved.begin(), kReserved.end(),
                       [name](std::string_view reserved) { return equalsIgnoringCase(name, reserved); });
}

NotifyReading readNotifySettings(const Json& stored) {
    NotifyReading reading;
    if (!stored.is_object()) {
        reading.problems.push_back(R"("notify" in the settings file must be an object; ignored)");
        return reading;
    }
    for (const auto& [key, value] : stored.items()) readKey(key, value, reading);
    return reading;
}

}  // namespace corvane
