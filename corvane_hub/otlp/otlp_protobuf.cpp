// Decoding of OTLP/HTTP protobuf requests into the points and events the board
// reads, by the rules core/board/otlp.cpp and otlp_logs.cpp read the JSON form
// with; the tests feed the same data in both encodings and compare.
#include "corvane_hub/otlp/otlp_protobuf.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

#include <google/protobuf/arena.h>

#include "core/text/numbers.h"
#include "core/text/unicode_text.h"
#include "otlp_logs.pb.h"
#include "otlp_metrics.pb.h"

namespace corvane {
namespace {

using Attributes = google::protobuf::RepeatedPtrField<otlp::KeyValue>;

// The request in `body`, on `arena` (a large request holds many small
// messages); null when the bytes are no such message.
template <class Request>
const Request* parsedRequest(google::protobuf::Arena& arena, std::string_view body) {
    if (body.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    auto* request = google::protobuf::Arena::CreateMessage<Request>(&arena);
    if (!request->ParseFromArray(body.data(), static_cast<int>(body.size()))) return nullptr;
    return request;
}

bool isUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = utf8CharacterLength(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// Hands `visit` the value of each entry named `key`, in list order, until it
// takes one (returns true).
template <class Visit>
void forEachAttributeValue(const Attributes& attributes, std::string_view key, Visit visit) {
    for (const auto& entry : attributes) {
        if (entry.key() != key || !entry.has_value()) continue;
        if (visit(entry.value())) return;
    }
}

// As otlpTextAttribute reads JSON: the string value, else the integer in
// decimal. A text that is not UTF-8 is passed over like an entry that gives
// neither: it could not have come as JSON, and the board keeps only UTF-8.
std::optional<std::string> textAttribute(const Attributes& attributes, std::string_view key) {
    std::optional<std::string> result;
    forEachAttributeValue(attributes, key, [&](const otlp::AnyValue& value) {
        if (value.has_string_value()) {
            if (!isUtf8(value.string_value())) return false;
            result = value.string_value();
        } else if (value.has_int_value()) {
            result = std::to_string(value.int_value());
        }
        return result.has_value();
    });
    return result;
}

// As otlpNumberAttribute: an integer, a double, or a text that reads as a number.
std::optional<double> numberAttribute(const Attributes& attributes, std::string_view key) {
    std::optional<double> result;
    forEachAttributeValue(attributes, key, [&](const otlp::AnyValue& value) {
        switch (value.value_case()) {
            case otlp::AnyValue::kIntValue: result = static_cast<double>(value.int_value()); break;
            case otlp::AnyValue::kDoubleValue: result = value.double_value(); break;
            case otlp::AnyValue::kStringValue: result = numberFromText(value.string_value()); break;
            case otlp::AnyValue::VALUE_NOT_SET: break;
        }
        return result.has_value();
    });
    return result;
}

bool isReadMetric(const otlp::Metric& metric) {
    return metric.has_sum() && (metric.name() == kTokenMetric || metric.name() == kCostMetric);
}

std::optional<double> pointValue(const otlp::NumberDataPoint& point) {
    switch (point.value_case()) {
        case otlp::NumberDataPoint::kAsDouble: return point.as_double();
        case otlp::NumberDataPoint::kAsInt: return static_cast<double>(point.as_int());
        case otlp::NumberDataPoint::VALUE_NOT_SET: break;
    }
    return std::nullopt;
}

void appendPoints(const otlp::Metric& metric, const std::optional<std::string>& resourceSession,
                  std::vector<OTLPPoint>& points) {
    const std::string& name = metric.name();
    const bool delta = metric.sum().aggregation_temporality() == otlp::AGGREGATION_TEMPORALITY_DELTA;
    for (const auto& dataPoint : metric.sum().data_points()) {
        auto session = textAttribute(dataPoint.attributes(), "session.id");
        if (!session) session = resourceSession;
        if (!session || session->empty()) continue;
        auto value = pointValue(dataPoint);
        // A non-finite value would poison every later snapshot; skip it like a missing one.
        if (!value || !std::isfinite(*value)) continue;
        std::string tokenType = name == kTokenMetric ? textAttribute(dataPoint.attributes(), "type").value_or("") : "";
        points.push_back({.sessionID = std::move(*session),
                          .metric = name,
                          .tokenType = std::move(tokenType),
                          .value = *value,
                          .delta = delta,
                          .model = textAttribute(dataPoint.attributes(), "model").value_or("")});
    }
}

// The record's event: its "event.name" attribute, else its own event name,
// else its body ("claude_code.api_error").
std::optional<AgentEventKind> kindOf(const otlp::LogRecord& record) {
    if (auto name = textAttribute(record.attributes(), "event.name")) return agentEventKindFromName(*name);
    if (!record.event_name().empty()) return agentEventKindFromName(record.event_name());
    if (record.has_body() && record.body().has_string_value()) {
        return agentEventKindFromName(record.body().string_value());
    }
    return std::nullopt;
}

std::optional<std::string> eventText(const Attributes& attributes, std::string_view key) {
    auto value = textAttribute(attributes, key);
    if (!value || value->empty()) return std::nullopt;
    return agentEventText(*value);
}

// A whole number; "undefined" (an error without an HTTP status) or a fraction gives none.
std::optional<std::int64_t> wholeNumber(const Attributes& attributes, std::string_view key) {
    auto number = numberAttribute(attributes, key);
    if (!number) return std::nullopt;
    auto whole = truncToInt64(*number);
    if (!whole || static_cast<double>(*whole) != *number) return std::nullopt;
    return whole;
}

void readEventAttributes(const Attributes& attributes, AgentEvent& event) {
    switch (event.kind) {
        case AgentEventKind::apiRequest: break;
        case AgentEventKind::apiError:
            if (auto error = textAttribute(attributes, "error"); error && !error->empty()) {
                event.error = agentEventError(*error);
            }
            event.statusCode = wholeNumber(attributes, "status_code");
            event.attempt = wholeNumber(attributes, "attempt");
            break;
        case AgentEventKind::toolDecision:
            event.toolName = eventText(attributes, "tool_name");
            event.toolUseID = eventText(attributes, "tool_use_id");
            event.decision = eventText(attributes, "decision");
            event.decisionSource = eventText(attributes, "source");
            break;
    }
}

template <class ResourceLevel>
std::optional<std::string> resourceSessionOf(const ResourceLevel& level) {
    if (!level.has_resource()) return std::nullopt;
    return textAttribute(level.resource().attributes(), "session.id");
}

}  // namespace

std::optional<std::vector<OTLPPoint>> OTLPProtobufDecode::points(std::string_view body) {
    google::protobuf::Arena arena;
    const auto* request = parsedRequest<otlp::ExportMetricsServiceRequest>(arena, body);
    if (!request) return std::nullopt;
    std::vector<OTLPPoint> points;
    for (const auto& resource : request->resource_metrics()) {
        auto resourceSession = resourceSessionOf(resource);
        for (const auto& scope : resource.scope_metrics()) {
            for (const auto& metric : scope.metrics()) {
                if (isReadMetric(metric)) appendPoints(metric, resourceSession, points);
            }
        }
    }
    return points;
}

std::optional<std::vector<AgentEvent>> OTLPProtobufDecode::events(std::string_view body) {
    google::protobuf::Arena arena;
    const auto* request = parsedRequest<otlp::ExportLogsServiceRequest>(arena, body);
    if (!request) return std::nullopt;
    std::vector<AgentEvent> events;
    for (const auto& resource : request->resource_logs()) {
        auto resourceSession = resourceSessionOf(resource);
        for (const auto& scope : resource.scope_logs()) {
            for (const auto& record : scope.log_records()) {
                auto kind = kindOf(record);
                if (!kind) continue;
                auto session = textAttribute(record.attributes(), "session.id");
                if (!session) session = resourceSession;
                if (!session || session->empty()) continue;
                AgentEvent event{.kind = *kind, .sessionID = std::move(*session)};
                readEventAttributes(record.attributes(), event);
                events.push_back(std::move(event));
            }
        }
    }
    return events;
}

}  // namespace corvane
