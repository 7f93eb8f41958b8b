// Route matching and the checks made on a request's head.
#include "corvane_hub/server/checks/request_head.h"

#include <optional>

#include "core/agent/hook_stamping.h"
#include "core/text/ascii_text.h"
#include "core/text/json_values.h"
#include "corvane_hub/server/checks/answer.h"
#include "corvane_hub/server/checks/api_target.h"
#include "corvane_hub/server/checks/board_access.h"
#include "corvane_hub/server/checks/request_rights.h"

namespace corvane {
namespace {

// The media type of a Content-Type value, without parameters, in lower case.
std::string mediaType(std::string_view contentType) {
    return asciiLowerCase(trimmedBlanks(contentType.substr(0, contentType.find(';'))));
}

bool isOtlp(Route route) { return route == Route::otlpMetrics || route == Route::otlpLogs; }

// Refuses with `status` and why, in the form the route's clients read.
void refuse(HeadDecision& decision, int status, std::string_view why) {
    decision.refusal = status;
    decision.refusalBody = refusalBody(decision.route, why);
}

// The encoding of an OTLP body, and what an OTLP route cannot read, said so
// the user can fix the exporter.
void refuseUnreadableOtlp(const HttpRequest& head, HeadDecision& decision) {
    std::string type = mediaType(head.header("content-type").value_or(""));
    decision.protobufBody = type == "application/x-protobuf" || type == "application/protobuf";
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
           route == Route::apiUsage || route == Route::devices || route == Route::pairAnswer;
}

std::size_t bodyLimitOf(Route route) {
    switch (route) {
        case Route::hook: return kHookBodyLimit;
        // The slimmed body and what a device shows of the prompt beside it.
        case Route::permission: return 2 * kHookBodyLimit;
        case Route::statusline: return kStatuslineBodyLimit;
        case Route::otlpMetrics: return kOtlpMetricsBodyLimit;
        case Route::otlpLogs: return kOtlpLogsBodyLimit;
        case Route::control: return kControlBodyLimit;
        default: return kOtherBodyLimit;
    }
}

// What a known target takes: its route for GET (and HEAD) and for POST.
struct KnownTarget {
    Route get = Route::notFound;
    Route post = Route::notFound;
};

// Most targets match whole (a query string is part of them). The pages read
// their query themselves (view, pin), since a screen's kiosk address carries
// one, and so does /ws (a script may give `?key=` there).
std::optional<KnownTarget> knownTarget(std::string_view target) {
    std::string_view path = targetPath(target);
    if (path == "/") return KnownTarget{.get = Route::glancePage};
    if (path == "/classic") return KnownTarget{.get = Route::detailPage};
    if (path == "/ws") return KnownTarget{.get = Route::webSocket};
    if (target == "/webhooks/claude") return KnownTarget{.post = Route::hook};
    if (target == "/webhooks/claude/permission") return KnownTarget{.post = Route::permission};
    if (target == "/answer") return KnownTarget{.post = Route::answer};
    if (target == "/answer/device") return KnownTarget{.get = Route::answerDevice};
    if (path.starts_with("/answer/once/")) return KnownTarget{.post = Route::answerOnce};
    if (target == "/control/devices") return KnownTarget{.get = Route::devices, .post = Route::devices};
    if (target == "/statusline") return KnownTarget{.post = Route::statusline};
    if (target == "/v1/metrics") return KnownTarget{.post = Route::otlpMetrics};
    if (target == "/v1/logs") return KnownTarget{.post = Route::otlpLogs};
    if (target == "/control") return KnownTarget{.get = Route::control, .post = Route::control};
    if (target == "/control/pair") return KnownTarget{.get = Route::pairing, .post = Route::pairing};
    if (target == "/healthz") return KnownTarget{.get = Route::health};
    if (target == "/status") return KnownTarget{.get = Route::status};
    if (target == "/pair") return KnownTarget{.get = Route::pairingPage, .post = Route::pairAnswer};
    if (target == "/metrics") return KnownTarget{.get = Route::scrape};
    if (isSessionsTarget(target)) return KnownTarget{.get = Route::apiSessions};
    if (isTimelineTarget(target)) return KnownTarget{.get = Route::apiTimeline};
    if (isUsageTarget(target)) return KnownTarget{.get = Route::apiUsage};
    return std::nullopt;
}

// What a known target takes, for the Allow header of a 405. /ws is GET alone
// (an upgrade); the rest that take GET take HEAD too.
std::string allowedMethods(const KnownTarget& known) {
    std::string methods;
    if (known.get == Route::webSocket) {
        methods = "GET";
    } else if (known.get != Route::notFound) {
        methods = "GET, HEAD";
    }
    if (known.post != Route::notFound) methods += methods.empty() ? "POST" : ", POST";
    return methods;
}

// The route of `head` at its known target; none when the target does not take its method.
Route routeAt(const KnownTarget& known, const HttpRequest& head) {
    if (head.method == "POST") return known.post;
    if (head.method != "GET") return Route::notFound;
    if (known.get == Route::webSocket && head.headOnly) return Route::notFound;
    return known.get;
}

}  // namespace

Route routeOf(const HttpRequest& head) {
    auto known = knownTarget(head.target);
    if (!known) return Route::notFound;
    Route route = routeAt(*known, head);
    // /ws is there only for an upgrade.
    if (route == Route::webSocket && !isWebSocketUpgrade(head)) return Route::notFound;
    return route;
}

std::string_view routePathOf(const HttpRequest& head) {
    auto known = knownTarget(head.target);
    if (!known) return {};
    if (known->get == Route::apiTimeline) return "/api/sessions/{id}/timeline";
    return targetPath(head.target);
}

std::string refusalBody(Route route, std::string_view why) {
    return isOtlp(route) ? otlpRefusalBody(why) : compactJson(Json{{"error", why}});
}

std::string bodyTooLargeReason(std::size_t limit) {
    return "the body is over this route's limit of " + std::to_string(limit) + " bytes";
}

HeadDecision decideHead(const HttpRequest& head, const HubTokens& tokens, bool fromLoopback, const AllowedHosts& hosts) {
    HeadDecision decision{.route = routeOf(head)};
    decision.bodyLimit = bodyLimitOf(decision.route);
    decision.given = credentialsOf(head, decision.route, tokens);
    auto known = knownTarget(head.target);
    if (head.method == "GET" && head.hasBody()) {
        // GET and HEAD take no body: reading one would only hold the slot.
        refuse(decision, 400, "a GET or HEAD request takes no body");
    } else if (known && routeAt(*known, head) == Route::notFound) {
        std::string methods = allowedMethods(*known);
        refuse(decision, 405, std::string(routePathOf(head)) + " takes " + methods);
        decision.refusalHeaders = "Allow: " + methods + "\r\n";
    } else if (decision.route == Route::notFound) {
        refuse(decision, 404, kNoSuchPath);
    } else if (!rightGiven(decision.route, decision.given, fromLoopback, tokens)) {
        if (decision.given.ingestToken) {
            decision.refusal = 403;
            decision.refusalBody = ingestTokenRefusalBody(decision.route);
        } else {
            refuse(decision, 403, missingRightReason(decision.route));
        }
    } else if (reachableOnlyFromTheBoard(decision.route) && !boardAccessAllowed(head, hosts)) {
        refuse(decision, 403, "the request's Host or Origin is another site's: the board answers its own pages only");
    } else if (isOtlp(decision.route)) {
        refuseUnreadableOtlp(head, decision);
    }
    if (decision.refusal == 0 && head.contentLength && *head.contentLength > decision.bodyLimit) {
        refuse(decision, 413, bodyTooLargeReason(decision.bodyLimit));
    }
    return decision;
}

}  // namespace corvane
