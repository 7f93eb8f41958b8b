// OTLP requests written once and encoded twice: as OTLP/HTTP JSON and as
// protobuf (with the hub's own .proto files), for the tests that check both
// encodings give the same board. The protobuf form also carries fields the hub
// does not read (times, units, the scope, severity), as exporters write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/text/json_values.h"
#include "otlp_logs.pb.h"
#include "otlp_metrics.pb.h"

namespace corvane::test {

using OtlpValue = std::variant<std::string, std::int64_t, double>;
struct OtlpAttribute {
    std::string key;
    OtlpValue value;
};
using OtlpAttributes = std::vector<OtlpAttribute>;

struct OtlpPointData {
    OtlpAttributes attributes;
    std::variant<std::monostate, double, std::int64_t> value;
};
struct OtlpMetricData {
    std::string name;
    bool delta = false;
    std::vector<OtlpPointData> points;
};
struct OtlpMetricsResource {
    OtlpAttributes resource;
    std::vector<OtlpMetricData> metrics;
};
using OtlpMetricsData = std::vector<OtlpMetricsResource>;

struct OtlpRecordData {
    OtlpAttributes attributes;
    std::string eventName;            // the record's own event_name; empty for none
    std::optional<std::string> body;  // a text body
};
struct OtlpLogsResource {
    OtlpAttributes resource;
    std::vector<OtlpRecordData> records;
};
using OtlpLogsData = std::vector<OtlpLogsResource>;

namespace twins {

inline Json jsonValue(const OtlpValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return Json{{"stringValue", *text}};
    // OTLP's JSON writes 64-bit integers as text.
    if (const auto* whole = std::get_if<std::int64_t>(&value)) return Json{{"intValue", std::to_string(*whole)}};
    return Json{{"doubleValue", std::get<double>(value)}};
}

inline Json jsonAttributes(const OtlpAttributes& attributes) {
    Json list = Json::array();
    for (const auto& attribute : attributes) list.push_back({{"key", attribute.key}, {"value", jsonValue(attribute.value)}});
    return list;
}

inline void setValue(otlp::AnyValue& out, const OtlpValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        out.set_string_value(*text);
    } else if (const auto* whole = std::get_if<std::int64_t>(&value)) {
        out.set_int_value(*whole);
    } else {
        out.set_double_value(std::get<double>(value));
    }
}

inline void addAttributes(google::protobuf::RepeatedPtrField<otlp::KeyValue>& out, const OtlpAttributes& attributes) {
    for (const auto& attribute : attributes) {
        auto* entry = out.Add();
        entry->set_key(attribute.key);
        setValue(*entry->mutable_value(), attribute.value);
    }
}

// `message` with `bytes` (whole fields, in wire form) added as fields it does
// not declare: kept as unknown and written out again, as another schema would.
template <class Message>
void addSkippedFields(Message& message, const std::string& bytes) {
    std::string wire = message.SerializeAsString() + bytes;
    message.ParseFromString(wire);
}

// A fixed64 field (wire type 1) of `number`.
inline std::string fixed64Field(int number, std::uint64_t value) {
    std::string out(1, static_cast<char>(number << 3 | 1));
    for (int i = 0; i < 8; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
    return out;
}
// A length-delimited field (wire type 2) of `number`, shorter than 128 bytes.
inline std::string bytesField(int number, const std::string& bytes) {
    return std::string(1, static_cast<char>(number << 3 | 2)) + static_cast<char>(bytes.size()) + bytes;
}

}  // namespace twins

inline std::string otlpJson(const OtlpMetricsData& data) {
    Json resources = Json::array();
    for (const auto& resource : data) {
        Json metrics = Json::array();
        for (const auto& metric : resource.metrics) {
            Json points = Json::array();
            for (const auto& point : metric.points) {
                Json out = {{"attributes", twins::jsonAttributes(point.attributes)},
                            {"timeUnixNano", "1767607200000000000"}};
                if (const auto* number = std::get_if<double>(&point.value)) out["asDouble"] = *number;
                if (const auto* whole = std::get_if<std::int64_t>(&point.value)) out["asInt"] = std::to_string(*whole);
                points.push_back(out);
            }
            metrics.push_back({{"name", metric.name},
                               {"unit", "1"},
                               {"sum", {{"aggregationTemporality", metric.delta ? 1 : 2}, {"dataPoints", points}}}});
        }
        resources.push_back({{"resource", {{"attributes", twins::jsonAttributes(resource.resource)}}},
                             {"scopeMetrics", Json::array({{{"scope", {{"name", "com.anthropic.claude_code"}}},
                                                            {"metrics", metrics}}})}});
    }
    return Json{{"resourceMetrics", resources}}.dump();
}

inline std::string otlpProtobuf(const OtlpMetricsData& data) {
    otlp::ExportMetricsServiceRequest request;
    for (const auto& resource : data) {
        auto* resourceMetrics = request.add_resource_metrics();
        twins::addAttributes(*resourceMetrics->mutable_resource()->mutable_attributes(), resource.resource);
        auto* scope = resourceMetrics->add_scope_metrics();
        for (const auto& metric : resource.metrics) {
            auto* out = scope->add_metrics();
            out->set_name(metric.name);
            auto* sum = out->mutable_sum();
            sum->set_aggregation_temporality(metric.delta ? otlp::AGGREGATION_TEMPORALITY_DELTA
                                                          : otlp::AGGREGATION_TEMPORALITY_CUMULATIVE);
            for (const auto& point : metric.points) {
                auto* dataPoint = sum->add_data_points();
                twins::addAttributes(*dataPoint->mutable_attributes(), point.attributes);
                if (const auto* number = std::get_if<double>(&point.value)) dataPoint->set_as_double(*number);
                if (const auto* whole = std::get_if<std::int64_t>(&point.value)) dataPoint->set_as_int(*whole);
                // time_unix_nano
                twins::addSkippedFields(*dataPoint, twins::fixed64Field(3, 1767607200000000000ull));
            }
            twins::addSkippedFields(*out, twins::bytesField(3, "1"));  // unit
        }
        // scope { name }
        twins::addSkippedFields(*scope, twins::bytesField(1, twins::bytesField(1, "com.anthropic.claude_code")));
    }
    return request.SerializeAsString();
}

inline std::string otlpJson(const OtlpLogsData& data) {
    Json resources = Json::array();
    for (const auto& resource : data) {
        Json records = Json::array();
        for (const auto& record : resource.records) {
            Json out = {{"timeUnixNano", "1767607200000000000"},
                        {"severityNumber", 9},
                        {"attributes", twins::jsonAttributes(record.attributes)}};
            if (!record.eventName.empty()) out["eventName"] = record.eventName;
            if (record.body) out["body"] = {{"stringValue", *record.body}};
            records.push_back(out);
        }
        resources.push_back({{"resource", {{"attributes", twins::jsonAttributes(resource.resource)}}},
                             {"scopeLogs", Json::array({{{"scope", {{"name", "com.anthropic.claude_code.events"}}},
                                                         {"logRecords", records}}})}});
    }
    return Json{{"resourceLogs", resources}}.dump();
}

inline std::string otlpProtobuf(const OtlpLogsData& data) {
    otlp::ExportLogsServiceRequest request;
    for (const auto& resource : data) {
        auto* resourceLogs = request.add_resource_logs();
        twins::addAttributes(*resourceLogs->mutable_resource()->mutable_attributes(), resource.resource);
        auto* scope = resourceLogs->add_scope_logs();
        for (const auto& record : resource.records) {
            auto* out = scope->add_log_records();
            twins::addAttributes(*out->mutable_attributes(), record.attributes);
            if (!record.eventName.empty()) out->set_event_name(record.eventName);
            if (record.body) out->mutable_body()->set_string_value(*record.body);
            // time_unix_nano, severity_number INFO
            twins::addSkippedFields(*out, twins::fixed64Field(1, 1767607200000000000ull) + std::string("\x10\x09", 2));
        }
        twins::addSkippedFields(*scope, twins::bytesField(1, twins::bytesField(1, "com.anthropic.claude_code.events")));
    }
    return request.SerializeAsString();
}

}  // namespace corvane::test
