// The hub's route table and the checks made on a request's head before its
// body is read: which route, the token, the body limit. Also the replies the
// routes give, as complete HTTP/1.1 response bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/agent/hook_stamping.h"
#include "corvane_hub/net/allowed_hosts.h"
#include "corvane_hub/net/http_reply.h"
#include "corvane_hub/net/http_request.h"

namespace corvane {

// `otlpMetrics` and `otlpLogs` take OTLP in; `scrape` gives the board out to Prometheus (GET /metrics).
enum class Route {
    hook, statusline, otlpMetrics, otlpLogs, glancePage, detailPage, health, control, status, scrape, webSocket,
    pairing,      // GET /control/pair reads the pairing address, POST makes a new screen key (token)
    pairingPage,  // GET /pair: the pairing address as a QR code (this machine only)
    apiSessions,  // GET /api/sessions: the sessions of the last day
    apiTimeline,  // GET /api/sessions/{id}/timeline: one session's timeline
    notFound
};

inline constexpr std::size_t kStatuslineBodyLimit = 64000;
// Either OTLP signal, metrics or the agent's events (logs), plain or inflated.
inline constexpr std::size_t kOtlpMetricsBodyLimit = 2000000;
inline constexpr std::size_t kOtlpLogsBodyLimit = kOtlpMetricsBodyLimit;
// A control request is a handful of keys.
inline constexpr std::size_t kControlBodyLimit = 4096;
// Routes without a body of their own still read (and ignore) a small one, so a
// stray body does not cost the connection.
inline constexpr std::size_t kOtherBodyLimit = 64000;
// Largest inbound WebSocket message.
inline constexpr std::size_t kWebSocketFrameLimit = 16384;

struct HeadDecision {
    Route route = Route::notFound;
    std::size_t bodyLimit = 0;
    int refusal = 0;  // 0 to go on; else the status to answer before reading the body
    // With a refusal of an OTLP route: an OTLP status (JSON) saying why, for
    // the exporter's log. Empty otherwise.
    std::string refusalBody;
    bool gzipBody = false;  // Content-Encoding: gzip; inflated within the same limit
};

// Matches method and exact target (a query string is part of it), except that
// the two pages are found by their path alone (their addresses carry `view`
// and `pin` for the page itself) and the /api routes read their own target.
Route routeOf(const HttpRequest& head);

// The decision on a request whose headers are in: 403 for an ingest, control,
// status, pairing or scrape route without the right token (a scrape may give
// it as "Authorization: Bearer", which is what Prometheus sends), 413 when the declared
// Content-Length is over the route's limit, 404 for no route (also /ws without
// an upgrade), 403 for a WebSocket upgrade, a control or pairing request,
// the pairing page or an /api request that boardAccessAllowed refuses. The
// two OTLP routes (/v1/metrics, /v1/logs) also answer 415 for a protobuf body
// or a content coding other than gzip. Who may read the board at all is the
// server's next check (pairing/screen_access.h).
HeadDecision decideHead(const HttpRequest& head, std::string_view token, const AllowedHosts& hosts);

// True for a WebSocket upgrade request to /ws (GET, HTTP/1.1, Upgrade: websocket).
bool isWebSocketUpgrade(const HttpRequest& request);

// False when the request carries an Origin that names another host than its
// Host header (scheme default ports count as equal); true without Origin.
// Refusing those keeps a web page from elsewhere from reading the board.
bool originAllowed(const HttpRequest& request);

// The check for every route a page could use to read or steer the board:
// Host is one that `hosts` allows (against DNS rebinding) and originAllowed.
bool boardAccessAllowed(const HttpRequest& request, const AllowedHosts& hosts);

// The reply bodies.
inline constexpr std::string_view kAcceptedBody = R"({"ok":true})";
inline constexpr std::string_view kOtlpAcceptedBody = R"({"partialSuccess":{}})";
// An OTLP status for a refused OTLP request: {"code":3,"message":…}
// (3: invalid argument), which exporters log.
std::string otlpRefusalBody(std::string_view message);
// "journal":"degraded" only while journal lines cannot be written; the body
// is otherwise unchanged.
std::string healthBody(std::size_t sessions, std::size_t clients, bool journalDegraded = false);

// A request as the --verbose log shows it: "POST /webhooks/claude 200, 312
// bytes in, 11 out, 0.4 ms". The query is left out (it may carry anything), the
// path is cut to 120 bytes and anything unprintable becomes "?".
std::string requestLogText(std::string_view method, std::string_view target, int status, std::size_t bytesIn,
                           std::size_t bytesOut, double milliseconds);
// The glance page with its build tag filled in.
std::string glancePageBody();

}  // namespace corvane
