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
#include "core/quota/quota.h"
#include "corvane_hub/net/gzip_body.h"
#include "corvane_hub/otlp/otlp_protobuf.h"
#include "corvane_hub/otlp/otlp_protobuf_status.h"

namespace corvane {
namespace {

// Runs `work` in one turn of the hub, then answers `accepted`: an answer
// means the hub holds what was sent.
template <class Work>
HubAnswer acceptInHub(ServerContext& server, std::string_view accepted, Work work,
                      std::string_view contentType = kJson) {
    auto apply = server.hub.call(
        [work = std::move(work)](HubState& state) mutable {
            work(state);
            return true;  // a hub call hands back a value
        },
        boost::asio::use_awaitable);
    co_await std::move(apply);
    co_return Answer{200, contentType, std::string(accepted)};
}

// OTLP answers in the request's own encoding: an exporter that sent protobuf
// decodes the answer as protobuf. An accepted protobuf request gets an empty
// Export…ServiceResponse, which is zero bytes.
std::string_view otlpContentType(const RequestContext& context) {
    return context.head.protobufBody ? kOtlpProtobuf : kJson;
}
std::string_view otlpAccepted(const RequestContext& context) {
    return context.head.protobufBody ? std::string_view() : kOtlpAcceptedBody;
}
Answer otlpRefusal(const RequestContext& context, std::string_view reason, int status = 400) {
    if (context.head.protobufBody) return Answer{status, kOtlpProtobuf, otlpProtobufRefusalBody(reason)};
    return Answer{status, kJson, otlpRefusalBody(reason)};
}

// Inflates a gzip OTLP body in place, within the route's limit; the
// answer to give instead when it cannot be.
std::optional<Answer> inflateOtlpBody(RequestContext& context) {
    if (!context.head.gzipBody) return std::nullopt;
    auto inflated = inflateGzip(context.request.body, context.head.bodyLimit);
    if (auto* failure = std::get_if<InflateFailure>(&inflated)) {
        if (*failure == InflateFailure::tooLarge) {
            return otlpRefusal(context, "inflated, " + bodyTooLargeReason(context.head.bodyLimit), 413);
        }
        return otlpRefusal(context, "the gzip body cannot be inflated");
    }
    context.request.body = std::move(std::get<std::string>(inflated));
    return std::nullopt;
}

// The answer to a body that is no OTLP/HTTP request of `signal` in its encoding.
Answer unreadableOtlp(const RequestContext& context, std::string_view signal) {
    std::string_view encoding = context.head.protobufBody ? "protobuf" : "JSON";
    return otlpRefusal(context, "the body is not an OTLP/HTTP " + std::string(encoding) + " " + std::string(signal) +
                                    " request");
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
        state.applyHook(std::move(hook.event), std::move(hook.line));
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
    const std::string& body = context.request.body;
    auto points = context.head.protobufBody ? OTLPProtobufDecode::points(body) : OTLPDecode::points(body);
    if (!points) return answerNow(unreadableOtlp(context, "metrics"));
    // Nothing the board reads: no turn of the hub.
    if (points->empty()) return answerNow(Answer{200, otlpContentType(context), std::string(otlpAccepted(context))});
    return acceptInHub(
        context.server, otlpAccepted(context),
        [points = std::move(*points)](HubState& state) { state.applyMetrics(points); }, otlpContentType(context));
}

HubAnswer answerOtlpLogs(RequestContext& context) {
    if (auto refusal = inflateOtlpBody(context)) return answerNow(std::move(*refusal));
    const std::string& body = context.request.body;
    auto events = context.head.protobufBody ? OTLPProtobufDecode::events(body) : OTLPLogsDecode::events(body);
    if (!events) return answerNow(unreadableOtlp(context, "logs"));
    return acceptInHub(
        context.server, otlpAccepted(context),
        [events = std::move(*events)](HubState& state) mutable { state.applyAgentEvents(std::move(events)); },
        otlpContentType(context));
}

}  // namespace corvane
