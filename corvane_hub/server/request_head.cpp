// Route matching and the checks made on a request's head.
#include "corvane_hub/server/request_head.h"

#include "core/agent/hook_stamping.h"
#include "core/text/ascii_text.h"
#include "corvane_hub/server/answer.h"
#include "corvane_hub/server/api_target.h"
#include "corvane_hub/server/board_access.h"
#include "corvane_hub/server/request_rights.h"

namespace corvane {
namespace {

// The media type of a Content-Type value, without parameters, in lower case.
std::string mediaType(std::string_view contentType) {
    return asciiLowerCase(trimmedBlanks(contentType.substr(0, contentType.find(';'))));
}

bool isOtlp(Route route) { return route == Route::otlpMetrics || route == Route::otlpLogs; }

// What an OTLP route cannot read, said so the user can fix the exporter.
void refuseUnreadableOtlp(const HttpRequest& head, HeadDecision& decision) {
    std::string type = mediaType(head.header("content-type").value_or(""));
    if (type == "application/x-protobuf" || type == "application/protobuf") {
        const char* signal = decision.route == Route::otlpLogs ? "LOGS" : "METRICS";
        decision.refusal = 415;
        decision.refusalBody = otlpRefusalBody(std::string("OTLP protobuf is not supported: set OTEL_EXPORTER_OTLP_") +
                                               signal + "_PROTOCOL=http/json");
        return;
    }
    std::string coding = mediaType(head.header("content-encoding").value_or(""));
    if (coding == "gzip" || coding == "x-gzip") {
        decision.gzipBody = true;
    } else if (!coding.empty() && coding != "identity") {
        decision.refusal = 415;
        decision.refusalBody = otlpRefusalBody("unsupported Content-Encoding: send gzip or no compression");
    }
}

// A page of another site, or of a name rebound to this machine, could otherwise
// read the board, change what the screens show or read the screen key.
bool reachableOnlyFromTheBoard(Route route) {
    return route == Route::webSocket || route == Route::control || route == Route::pairing ||
           route == Route::pairingPage || route == Route::apiSessions || route == Route::apiTimeline ||
           route == Route::apiUsage;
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
        std::string_view pagePath = targetPath(t);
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
        if (isUsageTarget(t)) return Route::apiUsage;
    }
    return Route::notFound;
}

HeadDecision decideHead(const HttpRequest& head, const HubTokens& tokens, bool fromLoopback, const AllowedHosts& hosts) {
    HeadDecision decision{.route = routeOf(head)};
    decision.bodyLimit = bodyLimitOf(decision.route);
    decision.given = credentialsOf(head, decision.route, tokens);
    if (decision.route == Route::notFound) {
        decision.refusal = 404;
    } else if (!rightGiven(decision.route, decision.given, fromLoopback, tokens)) {
        decision.refusal = 403;
        if (decision.given.ingestToken) decision.refusalBody = ingestTokenRefusalBody(decision.route);
    } else if (reachableOnlyFromTheBoard(decision.route) && !boardAccessAllowed(head, hosts)) {
        decision.refusal = 403;
    } else if (isOtlp(decision.route)) {
        refuseUnreadableOtlp(head, decision);
    }
    if (decision.refusal == 0 && head.contentLength && *head.contentLength > decision.bodyLimit) {
        decision.refusal = 413;
    }
    return decision;
}

}  // namespace corvane
