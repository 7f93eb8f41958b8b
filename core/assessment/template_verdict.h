// The template verdict: words the shown status, ranked candidates and fleet
// totals into a calm, factual verdict. Deterministic but for the all-clear
// headline, which follows the local hour.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/candidate.h"
#include "core/records/overall_status.h"
#include "core/records/totals.h"
#include "core/records/verdict.h"

namespace corvane {

struct TemplateVerdict {
    // All-clear headlines, picked by the local hour modulo 4.
    static constexpr std::array<std::string_view, 4> allClear = {
        "All quiet. Nothing needs you.",
        "Everything running clean.",
        "Nothing blocked, nothing failing.",
        "All agents accounted for.",
    };

    // A verdict with source template, generated at `now` (seconds since 1970).
    // Features the first `maxFeatured` candidates (none when 0 or less). Reads
    // the hour of `now` in the process's local time zone.
    static Verdict generate(OverallStatus status, const std::vector<Candidate>& candidates, const Totals& totals,
                            std::int64_t maxFeatured, double now);

    // The first two facts joined by " · "; one fact alone; none gives "".
    static std::string caption(const Candidate& candidate);
    // A count when the first candidate's reason is shared by other sessions
    // (blocked, failing, stuck), else the first candidate's own headline.
    // None for an empty list.
    static std::optional<std::string> coalescedHeadline(const std::vector<Candidate>& candidates);
    // The headline for one candidate, by its reason.
    static std::string headlineFragment(const Candidate& candidate);
    // "3 working, 1 idle." from the non-zero counts; "" when all are zero.
    static std::string summary(const Totals& totals);
    // Hour of `now` in the process's local time zone, 0 to 23.
    static int localHour(double now);
};

}  // namespace corvane
