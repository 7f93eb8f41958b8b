// The routes that take telemetry in: stamping, decoding and inflating what
// agents and exporters send, then one turn of the hub to apply it.
#include "corvane_hub/server/routes.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/use_awaitable.hpp>

#include "core/agent/hook_stamping.h"
#include "core/board/otlp.h"
#include "core/board/otlp_logs.h"
#include "core/records/quota.h"
#include "corvane_hub/net/gzip_body.h"

namespace corvane {
namespace {

// Runs `work` in one turn of the hub, then answers `accepted`: an answer
// means the hub holds what was sent.
template <class Work>
HubAnswer acceptInHub(ServerContext& server, std::string_view accepted, Work work) {
    auto apply = server.hub.call(
        [work = std::move(work)](HubState& state) mutable {
            work(state);
            return true;  // a hub call hands back a value
        },
        boost::asio::use_awaitable);
    co_await std::move(apply);
    co_return Answer{200, kJson, std::string(accepted)};
}

// Inflates a gzip OTLP body in place, within the route's limit; the
// answer to give instead when it cannot be.
std::optional<Answer> inflateOtlpBody(RequestContext& context) {
    if (!context.head.gzipBody) return std::nullopt;
    auto inflated = inflateGzip(context.request.body, context.head.bodyLimit);
    if (auto* failure = std::get_if<InflateFailure>(&inflated)) {
        if (*failure == InflateFailure::tooLarge) {
            return Answer{413, kJson, otlpRefusalBody("inflated, " + bodyTooLargeReason(context.head.bodyLimit))};
        }
        return Answer{400, kJson, otlpRefusalBody("the gzip body cannot be inflated")};
    }
    context.request.body = std::move(std::get<std::string>(inflated));
    return std::nullopt;
}

// The answer to a body that is no OTLP/HTTP JSON request of `signal`.
Answer unreadableOtlp(std::string_view signal) {
    return Answer{400, kJson, otlpRefusalBody("the body is not an OTLP/HTTP JSON " + std::string(signal) + " request")};
}

// A body taken without some of what it carried: counted for `doctor`, and
// said once a minute.
void notePartlyRead(RequestContext& context, std::string why) {
    RefusalKind kind{.route = "POST " + std::string(routePathOf(context.request)), .status = 200};
    auto line = context.server.hub.requests().refusals().noted(kind, std::move(why), context.server.clock());
    if (line) context.server.log.warn(*line);
}

}  // namespace

HubAnswer answerHook(RequestContext& context) {
    auto stamped = stampHookBody(context.request.body, context.server.clock());
    if (!stamped) {
        return answerNow(errorAnswer(400, "the body is not a JSON object, or its session_id or cwd is over the "
                                          "hub's limits"));
    }
    return acceptInHub(context.server, kAcceptedBody, [hook = std::move(*stamped)](HubState& state) mutable {
        state.applyHook(std::move(hook.event), hook.line);
    });
}

HubAnswer answerStatusline(RequestContext& context) {
    auto reading = readStatuslineBody(context.request.body);
    if (!reading) return answerNow(errorAnswer(400, "the body is not a JSON object"));
    if (!reading->dropped.empty()) notePartlyRead(context, droppedText(reading->dropped));
    return acceptInHub(context.server, kAcceptedBody, [payload = std::move(reading->payload)](HubState& state) {
        state.applyStatusline(payload);
    });
}

HubAnswer answerOtlpMetrics(RequestContext& context) {
    if (auto refusal = inflateOtlpBody(context)) return answerNow(std::move(*refusal));
    auto points = OTLPDecode::points(context.request.body);
    if (!points) return answerNow(unreadableOtlp("metrics"));
    // Nothing the board reads: no turn of the hub.
    if (points->empty()) return answerNow(Answer{200, kJson, std::string(kOtlpAcceptedBody)});
    return acceptInHub(context.server, kOtlpAcceptedBody,
                       [points = std::move(*points)](HubState& state) { state.applyMetrics(points); });
}

HubAnswer answerOtlpLogs(RequestContext& context) {
    if (auto refusal = inflateOtlpBody(context)) return answerNow(std::move(*refusal));
    auto events = OTLPLogsDecode::events(context.request.body);
    if (!events) return answerNow(unreadableOtlp("logs"));
    return acceptInHub(context.server, kOtlpAcceptedBody, [events = std::move(*events)](HubState& state) mutable {
        state.applyAgentEvents(std::move(events));
    });
}

}  // namespace corvane
