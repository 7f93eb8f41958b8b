// The read-only /api routes: bodies the hub state writes, each read in one turn.
#include "corvane_hub/server/routes.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/use_awaitable.hpp>

#include "corvane_hub/server/checks/api_target.h"

namespace corvane {

// Answers the read-only API routes by running a lambda against HubState through the hub and
// wrapping the result as JSON. The timeline and usage routes first parse the request target, and a
// parse refusal ends in a 400 before the hub is called. They are coroutines that suspend while the
// hub works, so the parsed query is moved into the lambda and the body comes back by value.
HubAnswer answerSessions(RequestContext& context) {
    return answerFromHub(context.server, kJson, [](HubState& state) { return state.sessionsBody(); });
}

HubAnswer answerTimeline(RequestContext& context) {
    auto target = readTimelineTarget(context.request.target);
    if (const auto* refusal = std::get_if<std::string>(&target)) co_return errorAnswer(400, *refusal);
    auto read = context.server.hub.call(
        [asked = std::move(std::get<TimelineTarget>(target))](HubState& state) {
            return state.timelineBody(asked.sessionID, asked.since);
        },
        boost::asio::use_awaitable);
    std::optional<std::string> body = co_await std::move(read);
    // An empty optional from the hub means the id was well formed but unknown, hence 404, not 400.
    if (!body) co_return errorAnswer(404, "no such session");
    co_return Answer{200, kJson, std::move(*body)};
}

HubAnswer answerUsage(RequestContext& context) {
    auto target = readUsageTarget(context.request.target);
    if (const auto* refusal = std::get_if<std::string>(&target)) co_return errorAnswer(400, *refusal);
    auto read = context.server.hub.call(
        [asked = std::move(std::get<UsageQuery>(target))](HubState& state) {
            // Report, quota and clock are read in the same hub call, so they describe one state.
            return state.usage().report(asked, state.builder().quota(), state.now());
        },
        boost::asio::use_awaitable);
    UsageHistory::Read report = co_await std::move(read);
    if (!report.body) co_return errorAnswer(503, "usage history unavailable: " + report.failure);
    co_return Answer{200, kJson, std::move(*report.body)};
}

}  // namespace corvane
