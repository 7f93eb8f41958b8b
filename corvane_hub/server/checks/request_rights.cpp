// The rights of the hub's credentials, route by route.
#include "corvane_hub/server/checks/request_rights.h"

#include <string_view>

#include "core/text/json_values.h"
#include "core/text/token_compare.h"

namespace corvane {
namespace {

// What a route asks of whoever calls it.
enum class Right {
    none,     // health, the pages, the board, the pairing page: the screen check decides
    send,     // events in
    control,  // steering, reports and the screen key
};

// A route not listed here falls to `none`, which rightGiven lets through without a token, so a new
// route that needs one must be added to a case above the default.
Right rightOf(Route route) {
    switch (route) {
        case Route::hook:
        case Route::permission:
        case Route::statusline:
        case Route::otlpMetrics:
        case Route::otlpLogs: return Right::send;
        case Route::control:
        case Route::status:
        case Route::scrape:
        case Route::devices:
        case Route::pairing: return Right::control;
        default: return Right::none;
    }
}

std::string_view bearerOf(const HttpRequest& head) {
    auto credentials = bearerCredentials(head.header("authorization").value_or(""));
    if (!credentials) return {};
    // Spaces left in front of the credentials are dropped, so "  abc" is compared as "abc";
    // trailing ones stay.
    std::string_view bearer = *credentials;
    while (!bearer.empty() && bearer.front() == ' ') bearer.remove_prefix(1);
    return bearer;
}

// A token that is not set matches nothing: a request without the header gives an empty string,
// which must not count as holding an empty token.
bool matches(std::string_view given, const std::string& token) { return !token.empty() && tokenMatches(given, token); }

}  // namespace

GivenCredentials credentialsOf(const HttpRequest& head, Route route, const HubTokens& tokens) {
    std::string_view header = head.header("x-cc-token").value_or("");
    std::string_view bearer = bearerOf(head);
    // As a bearer the ingest token counts for a scrape alone; on another route it leaves
    // `ingestToken` false, as if no token came.
    return {.ingestToken = matches(header, tokens.ingest) || (route == Route::scrape && matches(bearer, tokens.ingest)),
            .controlToken = matches(bearer, tokens.control) || matches(header, tokens.control)};
}

bool rightGiven(Route route, const GivenCredentials& given, bool fromLoopback, const HubTokens& tokens) {
    // With no ingest token set, every caller is a sender though `given.ingestToken` stays false:
    // events pass from anywhere and control passes on loopback, while control from the network
    // still needs the control token.
    const bool sender = tokens.ingest.empty() || given.ingestToken;
    switch (rightOf(route)) {
        case Right::none: return true;
        // The control token steers; it does not send.
        case Right::send: return sender;
        case Right::control: return given.controlToken || (fromLoopback && sender);
    }
    return false;
}

std::string ingestTokenRefusalBody(Route route) {
    // Send routes need no text of their own, since the ingest token opens them.
    std::string why = rightOf(route) == Right::control
                          ? "the ingest token only sends events from another machine; this takes the control token "
                            "(`corvane-hub control token --control` prints it on the hub's computer)"
                          : "the ingest token only sends events; from another machine the board takes the screen "
                            "key or the control token";
    return compactJson(Json{{"error", why}, {"given", "ingest token"}});
}

std::string missingRightReason(Route route) {
    if (rightOf(route) == Right::send) {
        return "x-cc-token is missing or not the hub's token (`corvane-hub control token` prints it on the hub's "
               "computer)";
    }
    // Only control routes are left here: rightGiven never refuses a route that asks for `none`.
    return "this takes the control token (`corvane-hub control token --control` prints it on the hub's computer); "
           "on that computer the ingest token does too";
}

void refuseBoardReading(HeadDecision& decision) {
    // Reads `given`, so credentialsOf must have filled it first. The 401 leaves `refusalBody` as
    // it was.
    if (!decision.given.ingestToken) {
        decision.refusal = 401;
        return;
    }
    decision.refusal = 403;
    decision.refusalBody = ingestTokenRefusalBody(decision.route);
}

}  // namespace corvane
