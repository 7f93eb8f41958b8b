// The hub's routes and the decision on a request once its head is in, before
// its body is read: which route, its credentials, who may reach it, the body limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "corvane_hub/net/allowed_hosts.h"
#include "corvane_hub/net/http_request.h"
#include "corvane_hub/server/checks/credentials.h"

namespace corvane {

// `otlpMetrics` and `otlpLogs` take OTLP in; `scrape` gives the board out to Prometheus (GET /metrics).
enum class Route {
    hook, statusline, otlpMetrics, otlpLogs, glancePage, detailPage, health, control, status, scrape, webSocket,
    pairing,      // GET /control/pair reads the pairing address, POST makes a new screen key (control right)
    pairingPage,  // GET /pair: the pairing address as a QR code (this machine only)
    apiSessions,  // GET /api/sessions: the sessions of the last day
    apiTimeline,  // GET /api/sessions/{id}/timeline: one session's timeline
    apiUsage,     // GET /api/usage: the usage history
    permission,   // POST /webhooks/claude/permission: a hook that waits for a person's answer (send right)
    answer,       // POST /answer: a paired device answers a held prompt (its own key, checked by the route)
    answerDevice, // GET /answer/device: which answering device the request's key is
    answerOnce,   // POST /answer/once/{capability}: a push's one-time action
    devices,      // GET /control/devices lists the answering devices, POST pairs or unpairs one (control right)
    pairAnswer,   // POST /pair: the pairing page's form pairs a device to answer (this machine's own user only)
    notFound
};

inline constexpr std::size_t kStatuslineBodyLimit = 64000;
// Either OTLP signal, metrics or the agent's events (logs), plain or inflated.
inline constexpr std::size_t kOtlpMetricsBodyLimit = 2000000;
inline constexpr std::size_t kOtlpLogsBodyLimit = kOtlpMetricsBodyLimit;
// A control request is a handful of keys.
inline constexpr std::size_t kControlBodyLimit = 4096;
// A POST route without a body of its own still reads (and ignores) a small
// one, so a stray body does not cost the connection. GET and HEAD take none.
inline constexpr std::size_t kOtherBodyLimit = 64000;

struct HeadDecision {
    Route route = Route::notFound;
    std::size_t bodyLimit = 0;
    int refusal = 0;  // 0 to go on; else the status to answer before reading the body
    // With a refusal, why, as refusalBody writes it; with a 403 for the
    // ingest token where it carries no right, also what was given
    // (request_rights.h). Empty otherwise.
    std::string refusalBody;
    // With a refusal: header lines (each ending in CRLF) to send with it, as
    // the Allow of a 405.
    std::string refusalHeaders;
    bool gzipBody = false;  // Content-Encoding: gzip; inflated within the same limit
    // An OTLP body in protobuf (Content-Type application/x-protobuf), answered in
    // protobuf too; JSON otherwise.
    bool protobufBody = false;
    GivenCredentials given;  // the tokens the request gave, for the board's check
};

// Matches method and exact target (a query string is part of it), except that
// the two pages and /ws are found by their path alone (the pages' addresses
// carry `view` and `pin` for the page itself, a screen's may carry `key`) and
// the /api routes read their own target. HEAD is read as GET (headOnly).
Route routeOf(const HttpRequest& head);

// What a refusal says to an unknown address, and to the pairing page asked
// from the network (which is not there for it).
inline constexpr std::string_view kNoSuchPath = "no such path on this hub";

// The path of the route `head` asks for, as the log and `doctor` name it
// ("/statusline", "/api/sessions/{id}/timeline"); empty for none.
std::string_view routePathOf(const HttpRequest& head);

// Why a request of `route` is refused, in the form its clients read: an OTLP
// status for the OTLP routes (otlpRefusalBody, which exporters log), else
// {"error": why}.
std::string refusalBody(Route route, std::string_view why);
std::string bodyTooLargeReason(std::size_t limit);

// The decision on a request whose headers are in, from a client on this
// machine or not: 400 for a GET or HEAD with a body, 405 (with Allow) for a
// known target that does not take the method, 404 for no route (also /ws
// without an upgrade), 403 for an ingest, control, status, pairing or scrape
// route without the right credential (request_rights.h; with a body saying
// why when it gave the ingest token), 413 when the declared Content-Length is
// over the route's limit, 403 for a WebSocket upgrade, a control or pairing
// request, the pairing page or an /api request that boardAccessAllowed
// refuses. The two OTLP routes (/v1/metrics, /v1/logs) also answer 415 for a
// content coding other than gzip. Every refusal says why (refusalBody). Who
// may read the board at all is the server's next check (pairing/screen_access.h).
HeadDecision decideHead(const HttpRequest& head, const HubTokens& tokens, bool fromLoopback, const AllowedHosts& hosts);

}  // namespace corvane
