// The pure side of phrasing a verdict with a language model: the fixed
// instructions, the prompt built from the decided facts, and the strict check
// that keeps a model from changing the status, featuring what was not
// flagged, running long or inventing numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/candidate.h"
#include "core/records/overall_status.h"
#include "core/records/phrased_verdict.h"
#include "core/records/totals.h"
#include "core/records/verdict.h"

namespace corvane {

struct LLMVerdictLayer {
    // Opens every model session.
    static constexpr std::string_view instructions =
        "You phrase status summaries for an ambient wall display. You never invent facts, sessions, or numbers. "
        "You never change the status you were given.";

    // Longest texts validation accepts, in characters as a reader sees them.
    static constexpr std::size_t maxHeadline = 90;
    static constexpr std::size_t maxSubhead = 120;
    // The model is told 70; up to 80 passes before the template caption stands in.
    static constexpr std::size_t maxCaption = 80;

    // The status, the three counts, one line per candidate (or "none") and
    // the closing instruction with `maxFeatured` (0 when negative) filled in.
    static std::string prompt(OverallStatus status, const std::vector<Candidate>& candidates, const Totals& totals,
                              std::int64_t maxFeatured);

    // The integers written in `text`: each maximal run of code points that
    // Unicode classes as numbers (Nd, Nl, No), read as base 10 when it is all
    // decimal digits (of any script: fullwidth 32 reads as 32) and fits in 64
    // bits; other runs are ignored. "2.5k" gives {2, 5}, "-3" gives {3}, "007"
    // gives {7}.
    static std::set<std::int64_t> integers(std::string_view text);

    // Whether `text` writes a number that `integers` cannot read (a fraction,
    // a Roman numeral, a superscript, or a run past 64 bits): such a number
    // cannot be checked against the facts, so validation never lets it through.
    static bool hasUncheckableNumber(std::string_view text);

    // Numbers a headline or subhead may use: the working, blocked and idle
    // counts and their sum, the nominal count, the number of candidates, and
    // every integer in every fact.
    static std::set<std::int64_t> allowedNumbers(const std::vector<Candidate>& candidates, const Totals& totals);

    // Sessions that need nothing: the sum of the counts less the distinct
    // session ids among the candidates ("quota" and "feed" are no session),
    // never below 0.
    static std::int64_t nominalCount(const std::vector<Candidate>& candidates, const Totals& totals);

    // The phrased verdict (source llm, generated at `now`, seconds since 1970)
    // when `answer` echoes `status` exactly, has a headline of 1 to 90
    // characters and a subhead of at most 120, features only flagged ids, each
    // once, and uses only allowed numbers in headline and subhead (none that
    // cannot be read); none
    // otherwise. Items past `maxFeatured` are dropped unseen. A caption that is
    // empty, over 80 characters or uses a number outside its candidate's facts
    // (or one that cannot be read) becomes the template caption. Of candidates sharing an id, the first
    // gives the severity and the fallback caption, and the facts of all of
    // them count for the caption's numbers.
    static std::optional<Verdict> validate(const PhrasedVerdict& answer, OverallStatus status,
                                           const std::vector<Candidate>& candidates, const Totals& totals,
                                           std::int64_t maxFeatured, double now);

    // What `validate` decides, with the rule an answer broke when it refuses.
    struct Checked {
        std::optional<Verdict> verdict;
        // "headline over 90 characters"; empty when the verdict was accepted.
        // Never quotes the answer: the hub logs it.
        std::string refusal;
    };
    static Checked check(const PhrasedVerdict& answer, OverallStatus status, const std::vector<Candidate>& candidates,
                         const Totals& totals, std::int64_t maxFeatured, double now);
};

}  // namespace corvane
