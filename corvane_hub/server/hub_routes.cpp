// Route matching, head checks, hook stamping and reply formatting.
#include "corvane_hub/server/hub_routes.h"

#include <algorithm>
#include <cstdio>

#include <boost/url/parse.hpp>

#include "core/text/ascii_text.h"
#include "core/text/json_values.h"
#include "core/text/token_compare.h"
#include "corvane_hub/pages/page_texts.h"
#include "corvane_hub/server/api_target.h"

namespace corvane {
namespace {

namespace urls = boost::urls;

// "host:port" in lower case with the scheme's default port made explicit, or
// none for an authority with user info or without a host.
std::optional<std::string> hostWithPort(const urls::authority_view& authority, std::string_view defaultPort) {
    if (authority.has_userinfo() || authority.encoded_host().empty()) return std::nullopt;
    // An absent port and an empty one ("board.local:") both take the default, so "Board.local"
    // with default "80" becomes "board.local:80".
    std::string_view port = authority.port().empty() ? defaultPort : std::string_view(authority.port());
    return asciiLowerCase(authority.encoded_host()) + ":" + std::string(port);
}

// An Origin's "host:port", and the default port of its scheme (which a Host
// header, carrying no scheme, leaves implied). An Origin names a scheme and an
// authority, nothing more.
struct OriginAuthority {
    std::string hostPort;
    // Points at a string literal in originAuthority, so it stays valid after the parsed URL is
    // gone.
    std::string_view defaultPort;
};

std::optional<OriginAuthority> originAuthority(std::string_view origin) {
    auto url = urls::parse_uri(origin);
    // An Origin of "null", which browsers send for opaque origins, has no scheme and fails to
    // parse here, so originAllowed refuses it.
    if (!url || !url->has_authority() || url->has_query() || url->has_fragment()) return std::nullopt;
    // A lone "/" after the authority is tolerated; a longer path means the value is no Origin.
    if (!url->encoded_path().empty() && url->encoded_path() != "/") return std::nullopt;
    std::string_view defaultPort;
    if (url->scheme_id() == urls::scheme::http) defaultPort = "80";
    if (url->scheme_id() == urls::scheme::https) defaultPort = "443";
    // A scheme other than http or https leaves the default port empty and yields none, even when
    // the Origin names a port itself.
    auto hostPort = defaultPort.empty() ? std::nullopt : hostWithPort(url->authority(), defaultPort);
    if (!hostPort) return std::nullopt;
    return OriginAuthority{std::move(*hostPort), defaultPort};
}

// The media type of a Content-Type value, without parameters, in lower case.
std::string mediaType(std::string_view contentType) {
    // Without a ';' find gives npos and the whole value is kept. "Application/JSON; charset=utf-8"
    // becomes "application/json".
    return asciiLowerCase(trimmedBlanks(contentType.substr(0, contentType.find(';'))));
}

bool isOtlp(Route route) { return route == Route::otlpMetrics || route == Route::otlpLogs; }

// What an OTLP route cannot read, said so the user can fix the exporter.
void refuseUnreadableOtlp(const HttpRequest& head, HeadDecision& decision) {
    // A missing Content-Type reads as empty and goes on to the coding check: the type is refused
    // only when it names protobuf, and the body's decoder judges the rest.
    std::string type = mediaType(head.header("content-type").value_or(""));
    if (type == "application/x-protobuf" || type == "application/protobuf") {
        const char* signal = decision.route == Route::otlpLogs ? "LOGS" : "METRICS";
        decision.refusal = 415;
        // For the logs route the text names OTEL_EXPORTER_OTLP_LOGS_PROTOCOL=http/json, the
        // setting for that signal alone.
        decision.refusalBody = otlpRefusalBody(std::string("OTLP protobuf is not supported: set OTEL_EXPORTER_OTLP_") +
                                               signal + "_PROTOCOL=http/json");
        return;
    }
    std::string coding = mediaType(head.header("content-encoding").value_or(""));
    if (coding == "gzip" || coding == "x-gzip") {
        // Only a mark: the body is inflated once it has been read, and bodyLimit then applies a
        // second time, to the inflated size.
        decision.gzipBody = true;
    } else if (!coding.empty() && coding != "identity") {
        // The value is compared whole, so a list of codings such as "gzip, gzip" also ends here.
        decision.refusal = 415;
        decision.refusalBody = otlpRefusalBody("unsupported Content-Encoding: send gzip or no compression");
    }
}

// Senders of telemetry, whoever drives the controls, whoever asks when
// agents last reached the hub, and a scraper prove themselves with the token.
bool needsToken(Route route) {
    // The glance page, /ws, the pairing page and the /api routes are absent: no token is asked of
    // them here. Control and pairing are also in reachableOnlyFromTheBoard and must pass both
    // checks.
    return route == Route::hook || route == Route::statusline || isOtlp(route) || route == Route::control ||
           route == Route::status || route == Route::pairing || route == Route::scrape;
}

// The token as the request gives it: x-cc-token, or for a scrape also a
// bearer token, since a scraper sends its credentials that way.
std::string_view presentedToken(const HttpRequest& head, Route route) {
    // When x-cc-token is present it decides alone: a wrong one is not made up for by a valid
    // Authorization header.
    if (auto token = head.header("x-cc-token")) return *token;
    if (route != Route::scrape) return {};
    std::string_view authorization = head.header("authorization").value_or("");
    static constexpr std::string_view kBearer = "bearer ";
    // The size test comes first so that "Bearer " with nothing after it counts as no token. The
    // scheme name matches in any case.
    if (authorization.size() <= kBearer.size() || !equalsIgnoringCase(authorization.substr(0, kBearer.size()), kBearer)) {
        return {};
    }
    authorization.remove_prefix(kBearer.size());
    while (!authorization.empty() && authorization.front() == ' ') authorization.remove_prefix(1);
    return authorization;
}

// A page of another site, or of a name rebound to this machine, could otherwise
// read the board, change what the screens show or read the screen key.
bool reachableOnlyFromTheBoard(Route route) {
    return route == Route::webSocket || route == Route::control || route == Route::pairing ||
           route == Route::pairingPage || route == Route::apiSessions || route == Route::apiTimeline;
}

std::size_t bodyLimitOf(Route route) {
    switch (route) {
        case Route::hook: return kHookBodyLimit;
        case Route::statusline: return kStatuslineBodyLimit;
        case Route::otlpMetrics: return kOtlpMetricsBodyLimit;
        case Route::otlpLogs: return kOtlpLogsBodyLimit;
        case Route::control: return kControlBodyLimit;
        default: return kOtherBodyLimit;
    }
}

}  // namespace

// Methods other than GET and POST, HEAD included, fall through to notFound. Since the other fixed
// targets are compared whole, "/?view=x" finds the glance page while "/healthz?x=1" does not find
// the health route.
Route routeOf(const HttpRequest& head) {
    const std::string& t = head.target;
    if (head.method == "POST") {
        if (t == "/webhooks/claude") return Route::hook;
        if (t == "/statusline") return Route::statusline;
        if (t == "/v1/metrics") return Route::otlpMetrics;
        if (t == "/v1/logs") return Route::otlpLogs;
        if (t == "/control") return Route::control;
        if (t == "/control/pair") return Route::pairing;
    } else if (head.method == "GET") {
        // The pages read their query themselves (view, pin): a screen's kiosk address carries one.
        std::string_view pagePath = std::string_view(t).substr(0, t.find('?'));
        if (pagePath == "/") return Route::glancePage;
        if (pagePath == "/classic") return Route::detailPage;
        if (t == "/healthz") return Route::health;
        if (t == "/control") return Route::control;
        if (t == "/status") return Route::status;
        if (t == "/control/pair") return Route::pairing;
        if (t == "/pair") return Route::pairingPage;
        if (t == "/metrics") return Route::scrape;
        if (t == "/ws" && isWebSocketUpgrade(head)) return Route::webSocket;
        if (isSessionsTarget(t)) return Route::apiSessions;
        if (isTimelineTarget(t)) return Route::apiTimeline;
    }
    return Route::notFound;
}

HeadDecision decideHead(const HttpRequest& head, std::string_view token, const AllowedHosts& hosts) {
    HeadDecision decision{.route = routeOf(head)};
    decision.bodyLimit = bodyLimitOf(decision.route);
    // The first failing check sets the answer: unknown route, then token, then Host and Origin,
    // then the OTLP encoding. An empty configured token skips the token check, but control and
    // pairing requests still meet the Host and Origin check.
    if (decision.route == Route::notFound) {
        decision.refusal = 404;
    } else if (needsToken(decision.route) && !token.empty() &&
               !tokenMatches(presentedToken(head, decision.route), token)) {
        decision.refusal = 403;
    } else if (reachableOnlyFromTheBoard(decision.route) && !boardAccessAllowed(head, hosts)) {
        decision.refusal = 403;
    } else if (isOtlp(decision.route)) {
        refuseUnreadableOtlp(head, decision);
    }
    // Runs only if nothing was refused yet, so an earlier status is kept. A body of exactly the
    // limit passes: 4096 bytes to /control go on, 4097 get 413. A chunked body declares no length
    // and passes here; its size must be checked while it is read.
    if (decision.refusal == 0 && head.contentLength && *head.contentLength > decision.bodyLimit) {
        decision.refusal = 413;
    }
    return decision;
}

bool isWebSocketUpgrade(const HttpRequest& request) {
    if (request.method != "GET" || request.versionMajor != 1 || request.versionMinor < 1) return false;
    auto connection = request.header("connection");
    auto upgrade = request.header("upgrade");
    // Connection may hold a list, such as "keep-alive, Upgrade", so the token is looked for inside
    // the value instead of comparing it whole.
    return connection && upgrade && listsToken(*connection, "upgrade") && listsToken(*upgrade, "websocket");
}

bool originAllowed(const HttpRequest& request) {
    auto origin = request.header("origin");
    // Command-line clients and exporters usually send no Origin; browsers add it to WebSocket
    // handshakes and cross-site POSTs.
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
    // A request without Host is refused even when it has no Origin, since there is no name to
    // check against the allowed ones.
    return host && hosts.allows(*host) && originAllowed(request);
}

std::string otlpRefusalBody(std::string_view message) {
    return compactJson(Json{{"code", 3}, {"message", message}});
}

std::string healthBody(std::size_t sessions, std::size_t clients, bool journalDegraded) {
    // Joined by hand without escaping, which holds only while the values are numbers and fixed
    // text. The last piece closes the object in both cases.
    return R"({"ok":true,"sessions":)" + std::to_string(sessions) + R"(,"clients":)" + std::to_string(clients) +
           (journalDegraded ? R"(,"journal":"degraded"})" : "}");
}

std::string requestLogText(std::string_view method, std::string_view target, int status, std::size_t bytesIn,
                           std::size_t bytesOut, double milliseconds) {
    static constexpr std::size_t kShownPath = 120;
    auto printable = [](std::string_view text) {
        std::string shown(text);
        for (char& c : shown) {
            if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) c = '?';
        }
        // The dash keeps an empty method or path visible as a field.
        return shown.empty() ? std::string("-") : shown;
    };
    std::string_view path = target.substr(0, target.find('?'));
    std::string line = printable(method.substr(0, 16)) + " " + printable(path.substr(0, kShownPath));
    // Added after the cut, so a long path takes up to 123 characters.
    if (path.size() > kShownPath) line += "...";
    char timing[32];
    std::snprintf(timing, sizeof timing, "%.1f", milliseconds);
    line += " " + std::to_string(status) + ", " + std::to_string(bytesIn) + " bytes in, " + std::to_string(bytesOut) +
            " out, " + timing + " ms";
    return line;
}

std::string glancePageBody() {
    std::string page(glancePageText());
    static constexpr std::string_view kPlaceholder = "CLIENT_BUILD";
    static constexpr std::string_view kBuild = "web5";
    // The search resumes behind the inserted tag, so replaced text is not scanned again and the
    // loop ends whatever the tag contains.
    for (auto at = page.find(kPlaceholder); at != std::string::npos; at = page.find(kPlaceholder, at + kBuild.size())) {
        page.replace(at, kPlaceholder.size(), kBuild);
    }
    return page;
}

}  // namespace corvane
