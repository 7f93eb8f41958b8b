// The two request shapes of a push.
#include "corvane_hub/notify/push_request.h"

#include <algorithm>
#include <cctype>

#include "core/text/json_values.h"

namespace corvane {
namespace {

std::string base64(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
    }
    if (i + 1 == bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        for (int shift : {18, 12, 6}) out += kAlphabet[(n >> shift) & 63];
        out += '=';
    }
    return out;
}

std::string_view priority(OverallStatus status) {
    switch (status) {
        case OverallStatus::alert: return "high";
        case OverallStatus::watch: return "default";
        case OverallStatus::healthy: return "low";
    }
    return "default";
}

// Emoji short codes that phone push apps show beside the title.
std::string_view tags(OverallStatus status) {
    switch (status) {
        case OverallStatus::alert: return "rotating_light";
        case OverallStatus::watch: return "warning";
        case OverallStatus::healthy: return "white_check_mark";
    }
    return "warning";
}

std::string linkOf(const Moment& moment, const PushTarget& target) { return momentLink(moment, target.boardUrl); }

// "http://192.168.1.20:8787" of the board's address: where an action's path goes.
std::string hubOrigin(const std::string& boardUrl) {
    auto scheme = boardUrl.find("://");
    auto path = scheme == std::string::npos ? std::string::npos : boardUrl.find('/', scheme + 3);
    return path == std::string::npos ? boardUrl : boardUrl.substr(0, path);
}

std::string ntfyActions(const Moment& moment, const PushTarget& target) {
    std::string header;
    for (const MomentAction& action : moment.actions) {
        if (!header.empty()) header += "; ";
        header += "http, " + action.label + ", " + hubOrigin(target.boardUrl) + action.path + ", method=POST, clear=true";
    }
    return header;
}

}  // namespace

std::string momentLink(const Moment& moment, const std::string& boardUrl) {
    if (moment.kind != Moment::Kind::needsYou || !moment.session) return boardUrl;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string link = boardUrl + "#session=";
    for (unsigned char c : *moment.session) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~';
        if (plain) {
            link += static_cast<char>(c);
        } else {
            link += '%';
            link += kHex[c >> 4];
            link += kHex[c & 15];
        }
    }
    return link;
}

namespace {

std::string jsonBody(const Moment& moment, const PushTarget& target) {
    Json body = {{"title", moment.title},
                 {"message", moment.message},
                 {"status", std::string(toText(moment.status))},
                 {"url", linkOf(moment, target)}};
    if (moment.kind == Moment::Kind::needsYou && moment.session) body["session"] = *moment.session;
    if (!moment.actions.empty()) {
        Json actions = Json::array();
        for (const MomentAction& action : moment.actions) {
            actions.push_back({{"label", action.label},
                               {"url", hubOrigin(target.boardUrl) + action.path},
                               {"method", "POST"}});
        }
        body["actions"] = std::move(actions);
    }
    return compactJson(body);
}

}  // namespace

std::string headerText(const std::string& text) {
    std::string line = text;
    std::replace_if(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; },
                    ' ');
    const bool plain = std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (plain) return line;
    return "=?UTF-8?B?" + base64(line) + "?=";
}

HttpCall pushCall(const Moment& moment, const PushTarget& target) {
    HttpCall call{.method = "POST", .target = target.url.target()};
    std::map<std::string, std::string> headers;
    if (target.format == PushFormat::ntfy) {
        headers["Content-Type"] = "text/plain; charset=utf-8";
        headers["Title"] = headerText(moment.title);
        headers["Priority"] = priority(moment.status);
        headers["Tags"] = tags(moment.status);
        headers["Click"] = headerText(linkOf(moment, target));
        if (!moment.actions.empty()) headers["Actions"] = headerText(ntfyActions(moment, target));
        call.body = moment.message;
    } else {
        headers["Content-Type"] = "application/json";
        call.body = jsonBody(moment, target);
    }
    for (const auto& [name, value] : target.headers) {
        // Names differ only in case in HTTP: the user's replaces ours.
        std::erase_if(headers, [&name](const auto& entry) {
            return std::equal(entry.first.begin(), entry.first.end(), name.begin(), name.end(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            });
        });
        headers[name] = value;
    }
    call.headers.assign(headers.begin(), headers.end());
    return call;
}

}  // namespace corvane
