// The route table (each route's handler: plain where it answers on the network
// thread, a coroutine where it may wait for the hub), and the head's checks and refusals.
#include "corvane_hub/server/routes.h"

#include <algorithm>
#include <iterator>
#include <variant>

#include "corvane_hub/pairing/device_access.h"
#include "corvane_hub/server/checks/request_rights.h"

namespace corvane {
namespace {

using PlainHandler = Answer (*)(RequestContext&);
using HubHandler = HubAnswer (*)(RequestContext&);

struct RouteEntry {
    Route route;
    std::variant<PlainHandler, HubHandler> handler;
};

// An upgrade to /ws that carried a body.
Answer answerStrayUpgrade(RequestContext&) { return errorAnswer(400, "an upgrade to /ws takes no body"); }

const RouteEntry kRouteTable[] = {
    {Route::hook, &answerHook},
    {Route::statusline, &answerStatusline},
    {Route::otlpMetrics, &answerOtlpMetrics},
    {Route::otlpLogs, &answerOtlpLogs},
    {Route::glancePage, &answerGlancePage},
    {Route::detailPage, &answerDetailPage},
    {Route::health, &answerHealth},
    {Route::control, &answerControl},
    {Route::status, &answerStatus},
    {Route::scrape, &answerScrape},
    {Route::apiSessions, &answerSessions},
    {Route::apiTimeline, &answerTimeline},
    {Route::apiUsage, &answerUsage},
    {Route::pairing, &answerPairing},
    {Route::pairingPage, &answerPairingPage},
    {Route::webSocket, &answerStrayUpgrade},
    {Route::permission, &answerPermission},
    {Route::answer, &answerPrompt},
    {Route::answerDevice, &answerDeviceOf},
    {Route::answerOnce, &answerOnce},
    {Route::devices, &answerDevices},
    {Route::pairAnswer, &answerPairingForm},
};

}  // namespace

std::optional<std::string> answeringKeyOf(const HttpRequest& head, ServerContext& server) {
    for (GivenDeviceKey& given : deviceKeysOf(head)) {
        if (server.devices.admits(given.key, server.clock())) return std::move(given.key);
    }
    return std::nullopt;
}

HeadChecks checkHead(const HttpRequest& head, bool fromLoopback, std::string_view peerAddress, ServerContext& server) {
    HeadChecks checks{.head = decideHead(head, server.tokens, fromLoopback, server.allowedHosts)};
    checks.screen = decideScreen(head, fromLoopback, server.screensMode, server.screenPass,
                                 checks.head.given.controlToken);
    // A device that may answer may read what it answers.
    if (checks.screen.outcome == ScreenDecision::Outcome::refused && answeringKeyOf(head, server)) {
        checks.screen = ScreenDecision{.resource = checks.screen.resource};
    }
    if (checks.screen.outcome == ScreenDecision::Outcome::refused) {
        refuseBoardReading(checks.head);
        if (checks.screen.wrongKey) server.keyFailures.failed(peerAddress);
    }
    if (checks.screen.outcome == ScreenDecision::Outcome::hidden) {
        checks.head.refusal = 404;
        checks.head.refusalBody = refusalBody(checks.head.route, kNoSuchPath);
    }
    return checks;
}

Answer refusalAnswer(const HeadChecks& checks) {
    if (checks.screen.outcome == ScreenDecision::Outcome::refused && checks.head.refusal == 401) {
        return screenRefusal(checks.screen);
    }
    Answer answer = emptyAnswer(checks.head.refusal);
    if (!checks.head.refusalBody.empty()) answer = Answer{checks.head.refusal, kJson, checks.head.refusalBody};
    answer.headers = checks.head.refusalHeaders;
    return answer;
}

HubAnswer answerRoute(RequestContext& context) {
    Route route = context.head.route;
    const auto* entry = std::find_if(std::begin(kRouteTable), std::end(kRouteTable),
                                     [route](const RouteEntry& candidate) { return candidate.route == route; });
    if (entry == std::end(kRouteTable)) return answerNow(errorAnswer(404, kNoSuchPath));
    if (const auto* plain = std::get_if<PlainHandler>(&entry->handler)) return answerNow((*plain)(context));
    return std::get<HubHandler>(entry->handler)(context);
}

HubAnswer answerNow(Answer answer) { co_return answer; }

}  // namespace corvane
