// The hub's routes: what each is handed (the request, the checks on its head,
// what every connection shares), the handlers by family, one file each, and
// the one table (routes.cpp) that finds the handler of a route.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane_hub/net/http_request.h"
#include "corvane_hub/pairing/screen_access.h"
#include "corvane_hub/server/checks/answer.h"
#include "corvane_hub/server/http_server.h"
#include "corvane_hub/server/checks/request_head.h"

namespace corvane {

// The checks on a request's head: the route's own (decideHead), then who may
// read the board: a screen on the network without the key (or the control
// token) is refused (401, also for paths under /api/ that have no route; 403
// when it gave the ingest token; a wrong key is counted and told against
// `peerAddress`), and the pairing page is not there for it at
// all (404).
struct HeadChecks {
    HeadDecision head;
    ScreenDecision screen;
};
HeadChecks checkHead(const HttpRequest& head, bool fromLoopback, std::string_view peerAddress, ServerContext& server);

// The answering device's key the request gives (address, cookie or bearer), if any does.
std::optional<std::string> answeringKeyOf(const HttpRequest& head, ServerContext& server);

// A request whose checks passed, as its route reads it. A route may replace
// the body (an inflated one); the connection logs what it then holds.
struct RequestContext {
    HttpRequest& request;
    const HeadDecision& head;
    const ScreenDecision& screen;
    ServerContext& server;
    // The connection's, for a route that asks who is at its other end.
    const boost::asio::ip::tcp::socket* socket = nullptr;
};

// The answer to a request refused at its head, with its reason when it has one.
Answer refusalAnswer(const HeadChecks& checks);

// The answer of a route that may wait for a turn of the hub.
using HubAnswer = boost::asio::awaitable<Answer>;

// Runs the handler the table holds for the request's route (404 for none).
// The handler reads `context` as long as the answer is awaited, so the
// caller keeps it; no frame of this function's own waits with the handler's.
HubAnswer answerRoute(RequestContext& context);

// An answer ready at once, from a route that waits for the hub only at times.
HubAnswer answerNow(Answer answer);

// Answers 200 with the body `read` returns from one turn of the hub.
template <class Read>
HubAnswer answerFromHub(ServerContext& server, std::string_view contentType, Read read) {
    auto reading = server.hub.call(std::move(read), boost::asio::use_awaitable);
    // Awaited on its own: g++ 12 mishandles temporaries around a co_await.
    std::string body = co_await std::move(reading);
    co_return Answer{200, contentType, std::move(body)};
}

// Telemetry in (ingest_routes.cpp): hook webhooks, statusline payloads, OTLP
// metrics and logs. Each decodes its body on the network thread and enters
// the hub state only to apply what it read; the answer means it holds it.
HubAnswer answerHook(RequestContext& context);
HubAnswer answerStatusline(RequestContext& context);
HubAnswer answerOtlpMetrics(RequestContext& context);
// Every request reaches the hub, even one with no event it reads: `doctor`
// tells when the exporter last sent.
HubAnswer answerOtlpLogs(RequestContext& context);

// Steering and reporting (control_routes.cpp). GET /control reads the
// controls; POST checks the whole body first, then sets every key in one turn
// of the hub and reads them back.
HubAnswer answerControl(RequestContext& context);
// When agents last reached the hub.
HubAnswer answerStatus(RequestContext& context);
// The board as of the last change, for a Prometheus scrape.
HubAnswer answerScrape(RequestContext& context);
// Off the strand: a probe must not queue behind ingest.
Answer answerHealth(RequestContext& context);

// The read-only /api (api_routes.cpp), as JSON the hub state writes: the
// sessions of the last day, and one session's timeline (400 for a target it
// cannot read, 404 for a session the hub keeps no timeline of).
HubAnswer answerSessions(RequestContext& context);
HubAnswer answerTimeline(RequestContext& context);
// The usage history (400 for a query it cannot read, 503 while the history
// has no file).
HubAnswer answerUsage(RequestContext& context);

// The pages and pairing (page_routes.cpp). A board page: a screen that came
// in with the key keeps it in a cookie.
Answer answerGlancePage(RequestContext& context);
Answer answerDetailPage(RequestContext& context);
// GET: where screens pair. POST: a new key, which unpairs every screen.
Answer answerPairing(RequestContext& context);
// The glance address as a QR code (this machine only).
Answer answerPairingPage(RequestContext& context);
// A screen on the network without the key: a page says how to pair, /ws and
// /api/… say why in one line.
Answer screenRefusal(const ScreenDecision& screen);
// Answering the agent's prompts (answer_routes.cpp). A hook that waits: the
// PermissionRequest is applied as any hook, its prompt held, and the answer
// is how it ended ({"decision":"none"} unless a person decided).
HubAnswer answerPermission(RequestContext& context);
// A device's answer: its key (cookie or bearer; never the screen key or a
// token), an Origin of this hub for a key from a cookie and never a foreign
// one (403 otherwise), 409 for a prompt no longer held, 400 for an answer
// that does not fit it.
HubAnswer answerPrompt(RequestContext& context);
// {"device": name} for a request with an answering key, 403 without.
Answer answerDeviceOf(RequestContext& context);
// A push's action: the capability in the path is spent on its first use
// (404 after, or once its prompt ended).
HubAnswer answerOnce(RequestContext& context);
// GET: the answering devices. POST {"pair": name} a new key for `name`,
// {"unpair": name} revokes it (404 for no such device).
Answer answerDevices(RequestContext& context);
// The pairing page's form (`name=…`): pairs that device and shows its code;
// 403 for a client of another user of this machine, 400 for a name it
// cannot take.
Answer answerPairingForm(RequestContext& context);

// The glance page with its build tag filled in.
std::string glancePageBody();

}  // namespace corvane
