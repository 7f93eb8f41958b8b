// The status line's model and context use as a journal line.
#include "core/records/model_reading.h"

namespace corvane {
namespace {

constexpr const char* kLineKey = "model_reading";

}  // namespace

Json toJson(const ModelReading& reading) {
    Json line = {{kLineKey, reading.sessionID}};
    putIfPresent(line, "model", reading.model);
    putIfPresent(line, "context_used", reading.contextUsed);
    putIfPresent(line, "_rx", reading.rx);
    return line;
}

bool isModelReadingJson(const Json& value) { return value.is_object() && value.contains(kLineKey); }

std::optional<ModelReading> modelReadingFromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto session = readLenientMember(value, kLineKey, readText);
    if (!session || session->empty()) return std::nullopt;
    return ModelReading{.sessionID = std::move(*session),
                        .model = readLenientMember(value, "model", readText),
                        .contextUsed = readLenientMember(value, "context_used", readNumber),
                        .rx = readLenientMember(value, "_rx", readNumber)};
}

}  // namespace corvane
