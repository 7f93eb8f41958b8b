// OTLP/HTTP in protobuf, the encoding the OpenTelemetry Collector and most
// exporters send by default: metrics and logs decoded into the same points and
// events as their JSON twins (core/board/otlp.h, core/board/otlp_logs.h), so
// the board is the same whichever encoding the data came in.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/agent/agent_event.h"
#include "core/board/otlp.h"

namespace corvane {

inline constexpr std::string_view kOtlpProtobuf = "application/x-protobuf";

struct OTLPProtobufDecode {
    // The points in request order. None when the body is no protobuf
    // ExportMetricsServiceRequest (the sender is then told, 400); an empty
    // body is a request with no points. Below the top level the rules are
    // those of the JSON form: only the token and cost sums are read, and
    // points without a usable session id or finite value are skipped.
    static std::optional<std::vector<OTLPPoint>> points(std::string_view body);

    // The agent's events in request order. None when the body is no protobuf
    // ExportLogsServiceRequest; records of events the board does not read, or
    // without a session id, are skipped, as in the JSON form.
    static std::optional<std::vector<AgentEvent>> events(std::string_view body);
};

}  // namespace corvane
