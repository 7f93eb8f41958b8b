// What the hub state hands a background phrasing job, and how the job hands
// its verdict back. The hub state knows nothing of the model behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/candidate.h"
#include "core/overall_status.h"
#include "core/totals.h"
#include "core/verdict.h"

namespace corvane {

// A copy of the situation to phrase, taken inside the hub's context, so later
// builds do not change what the job phrases.
struct PhrasingRequest {
    OverallStatus status = OverallStatus::healthy;
    std::vector<Candidate> candidates;
    Totals totals;
    std::int64_t maxFeatured = 3;
};

// Receives the phrased verdict, or none when the model was unavailable, failed
// or was not believed.
using PhrasingDone = std::function<void(std::optional<Verdict>)>;

// Starts one phrasing outside the hub's context and later calls `done` exactly
// once, inside the hub's context.
using PhrasingStarter = std::function<void(PhrasingRequest, PhrasingDone)>;

}  // namespace corvane
