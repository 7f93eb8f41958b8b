// The model and context use a status line reported for its session, as the
// journal keeps them: what a compaction or a resume goes on with is told in
// the timeline, and a replay must tell it as it was then, not as the
// telemetry checkpoint has it at the end.
#pragma once

#include <optional>
#include <string>

#include "core/text/json_values.h"

namespace corvane {

struct ModelReading {
    std::string sessionID;
    std::optional<std::string> model;    // the model's display name ("Sonnet 4.5")
    std::optional<double> contextUsed;   // percent of the context window in use
    std::optional<double> rx;            // receive time, seconds since 1970

    bool operator==(const ModelReading&) const = default;
};

// {"model_reading": <session id>, "model"?, "context_used"?, "_rx"?}
Json toJson(const ModelReading& reading);
// True for an object that is such a line rather than a hook body.
bool isModelReadingJson(const Json& value);
// Lenient: none without a session id; a mistyped field is absent.
std::optional<ModelReading> modelReadingFromJson(const Json& value);

}  // namespace corvane
