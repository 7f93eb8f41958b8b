// Parsing of http:// and https:// URLs.
#include "corvane_hub/net/http_url.h"

#include <algorithm>
#include <cctype>

namespace corvane {
namespace {

bool hasControlOrSpace(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

bool startsWith(std::string_view url, std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    return std::equal(scheme.begin(), scheme.end(), url.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

bool isPort(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
    int port = std::stoi(std::string(text));
    return port >= 1 && port <= 65535;
}

}  // namespace

std::optional<HttpUrl> HttpUrl::parse(std::string_view url) {
    if (hasControlOrSpace(url)) return std::nullopt;
    const bool tls = startsWith(url, "https://");
    if (!tls && !startsWith(url, "http://")) return std::nullopt;
    std::string_view rest = url.substr(tls ? 8 : 7);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (authority.find_first_of("@?#") != std::string_view::npos) return std::nullopt;
    if (path.find_first_of("?#") != std::string_view::npos) return std::nullopt;

    HttpUrl parsed;
    parsed.tls = tls;
    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        parsed.host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            portText = after.substr(1);
            if (!isPort(portText)) return std::nullopt;
        }
    } else {
        auto colon = authority.find(':');
        parsed.host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            if (!isPort(portText)) return std::nullopt;
        }
    }
    if (parsed.host.empty()) return std::nullopt;
    parsed.port = portText.empty() ? (tls ? "443" : "80") : std::string(portText);
    bool ipv6 = parsed.host.find(':') != std::string::npos;
    parsed.hostField = (ipv6 ? "[" + parsed.host + "]" : parsed.host) + ":" + parsed.port;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    parsed.basePath = std::string(path);
    return parsed;
}

std::string HttpUrl::origin() const {
    std::string text = (tls ? "https://" : "http://") + hostField;
    return basePath.empty() ? text : text + "/…";
}

}  // namespace corvane
