// Reading Host and Origin as authorities, on Boost.URL.
#include "corvane_hub/server/checks/board_access.h"

#include <optional>
#include <string>
#include <string_view>

#include <boost/url/parse.hpp>

#include "core/text/ascii_text.h"

namespace corvane {
namespace {

namespace urls = boost::urls;

// "host:port" in lower case with the scheme's default port made explicit, or
// none for an authority with user info or without a host.
std::optional<std::string> hostWithPort(const urls::authority_view& authority, std::string_view defaultPort) {
    if (authority.has_userinfo() || authority.encoded_host().empty()) return std::nullopt;
    std::string_view port = authority.port().empty() ? defaultPort : std::string_view(authority.port());
    return asciiLowerCase(authority.encoded_host()) + ":" + std::string(port);
}

// An Origin's "host:port", and the default port of its scheme (which a Host
// header, carrying no scheme, leaves implied). An Origin names a scheme and an
// authority, nothing more.
struct OriginAuthority {
    std::string hostPort;
    std::string_view defaultPort;
};

std::optional<OriginAuthority> originAuthority(std::string_view origin) {
    auto url = urls::parse_uri(origin);
    if (!url || !url->has_authority() || url->has_query() || url->has_fragment()) return std::nullopt;
    if (!url->encoded_path().empty() && url->encoded_path() != "/") return std::nullopt;
    std::string_view defaultPort;
    if (url->scheme_id() == urls::scheme::http) defaultPort = "80";
    if (url->scheme_id() == urls::scheme::https) defaultPort = "443";
    auto hostPort = defaultPort.empty() ? std::nullopt : hostWithPort(url->authority(), defaultPort);
    if (!hostPort) return std::nullopt;
    return OriginAuthority{std::move(*hostPort), defaultPort};
}

}  // namespace

bool isWebSocketUpgrade(const HttpRequest& request) {
    if (request.method != "GET" || request.versionMajor != 1 || request.versionMinor < 1) return false;
    auto connection = request.header("connection");
    auto upgrade = request.header("upgrade");
    return connection && upgrade && listsToken(*connection, "upgrade") && listsToken(*upgrade, "websocket");
}

bool originAllowed(const HttpRequest& request) {
    auto origin = request.header("origin");
    if (!origin) return true;
    auto host = request.header("host");
    if (!host) return false;
    auto fromOrigin = originAuthority(*origin);
    auto authority = urls::parse_authority(*host);
    if (!fromOrigin || !authority) return false;
    auto fromHost = hostWithPort(*authority, fromOrigin->defaultPort);
    return fromHost && *fromHost == fromOrigin->hostPort;
}

bool boardAccessAllowed(const HttpRequest& request, const AllowedHosts& hosts) {
    auto host = request.header("host");
    return host && hosts.allows(*host) && originAllowed(request);
}

}  // namespace corvane
