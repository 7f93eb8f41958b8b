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
Answer otlpRefusal(const RequestContext& context, std::string_view reason) {
    if (context.head.protobufBody) return Answer{400, kOtlpProtobuf, otlpProtobufRefusalBody(reason)};
    return Answer{400, kJson, otlpRefusalBody(reason)};
}

// Inflates a gzip OTLP body in place, within the route's limit; the
// answer to give instead when it cannot be.
std::optional<Answer> inflateOtlpBody(RequestContext& context) {
    if (!context.head.gzipBody) return std::nullopt;
    auto inflated = inflateGzip(context.request.body, context.head.bodyLimit);
    if (auto* failure = std::get_if<InflateFailure>(&inflated)) {
        if (*failure == InflateFailure::tooLarge) return emptyAnswer(413);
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

}  // namespace

HubAnswer answerHook(RequestContext& context) {
    auto stamped = stampHookBody(context.request.body, context.server.clock());
    if (!stamped) return answerNow(emptyAnswer(400));
    return acceptInHub(context.server, kAcceptedBody, [hook = std::move(*stamped)](HubState& state) mutable {
        state.applyHook(std::move(hook.event), hook.line);
    });
}

HubAnswer answerStatusline(RequestContext& context) {
    auto payload = decodeStatuslinePayload(context.request.body);
    if (!payload) return answerNow(emptyAnswer(400));
    return acceptInHub(context.server, kAcceptedBody,
                       [payload = std::move(*payload)](HubState& state) { state.applyStatusline(payload); });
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
