// Parsing of http:// and https:// URLs on Boost.URL.
#include "corvane_hub/net/http_url.h"

#include <charconv>
#include <cstdint>

#include <boost/url/parse.hpp>

namespace corvane {
namespace {

namespace urls = boost::urls;

// 1..65535 from the port's digits; Boost.URL's own number wraps past 65535.
std::optional<std::uint16_t> portNumber(std::string_view digits) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < 1 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<HttpUrl> HttpUrl::parse(std::string_view text) {
    // An absolute URI has no fragment, and no space or control character.
    auto parsed = urls::parse_absolute_uri(text);
    if (!parsed) return std::nullopt;
    const urls::url_view& url = *parsed;
    const bool tls = url.scheme_id() == urls::scheme::https;
    if (!tls && url.scheme_id() != urls::scheme::http) return std::nullopt;
    if (!url.has_authority() || url.has_userinfo() || url.has_query()) return std::nullopt;

    HttpUrl result;
    result.tls = tls;
    switch (url.host_type()) {
        case urls::host_type::ipv4:
        case urls::host_type::ipv6: result.host = url.encoded_host_address(); break;
        case urls::host_type::name:
            // Escapes have no place in a host name, and decoded they could
            // put anything into the Host header.
            if (url.encoded_host().find('%') != std::string_view::npos) return std::nullopt;
            result.host = url.encoded_host();
            break;
        default: return std::nullopt;
    }
    if (result.host.empty()) return std::nullopt;
    if (url.has_port()) {
        auto port = portNumber(url.port());
        if (!port) return std::nullopt;
        result.port = std::to_string(*port);
    } else {
        result.port = tls ? "443" : "80";
    }
    result.hostField = std::string(url.encoded_host()) + ":" + result.port;
    std::string_view path = url.encoded_path();
    // Boost.URL 1.81 reads "http://host:80x/v1" as port 80 and path "x/v1";
    // after an authority a path starts with "/".
    if (!path.empty() && path.front() != '/') return std::nullopt;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    result.basePath = std::string(path);
    return result;
}

std::string HttpUrl::origin() const {
    std::string text = (tls ? "https://" : "http://") + hostField;
    return basePath.empty() ? text : text + "/…";
}

}  // namespace corvane
