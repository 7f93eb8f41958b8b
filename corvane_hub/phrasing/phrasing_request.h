// What the hub state hands a background phrasing job, and how the job hands
// its verdict back. The hub state knows nothing of the model behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/records/candidate.h"
#include "core/records/overall_status.h"
#include "core/records/totals.h"
#include "core/records/verdict.h"

namespace corvane {

// A copy of the situation to phrase, taken inside the hub's context, so later
// builds do not change what the job phrases.
struct PhrasingRequest {
    OverallStatus status = OverallStatus::healthy;
    std::vector<Candidate> candidates;
    Totals totals;
    std::int64_t maxFeatured = 3;
};

// How one phrasing ended: the verdict, or why there is none.
struct PhrasingOutcome {
    std::optional<Verdict> verdict;
    // "no model answers at http://…", "verdict refused: headline over 90
    // characters"; empty with a verdict, and when phrasing was stopped.
    std::string failure;

    bool operator==(const PhrasingOutcome&) const = default;
};

// Receives the outcome of one phrasing.
using PhrasingDone = std::function<void(PhrasingOutcome)>;

// Starts one phrasing outside the hub's context and later calls `done` exactly
// once, inside the hub's context.
using PhrasingStarter = std::function<void(PhrasingRequest, PhrasingDone)>;

}  // namespace corvane
