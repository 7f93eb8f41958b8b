// Prompt, number extraction and validation of a phrased verdict.
#include "core/assessment/llm_verdict_layer.h"

#include <algorithm>
#include <charconv>
#include <map>

#include <utf8proc.h>

#include "core/assessment/template_verdict.h"
#include "core/text/numbers.h"
#include "core/text/unicode_text.h"

namespace corvane {
namespace {

bool isNumberCodePoint(utf8proc_int32_t cp) {
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO: return true;
        default: return false;
    }
}

// The value 0..9 of a decimal digit of any script. Unicode lays decimal digits
// out in consecutive runs of ten starting at zero, so the value is the offset
// from the start of the run, modulo ten (runs of sets such as the mathematical
// digits lie back to back).
std::optional<char> decimalDigit(utf8proc_int32_t cp) {
    if (utf8proc_category(cp) != UTF8PROC_CATEGORY_ND) return std::nullopt;
    utf8proc_int32_t start = cp;
    while (start > 0 && utf8proc_category(start - 1) == UTF8PROC_CATEGORY_ND) --start;
    return static_cast<char>('0' + (cp - start) % 10);
}

// A run of digits as a 64-bit integer; none on overflow.
std::optional<std::int64_t> parseDecimalRun(std::string_view run) {
    std::int64_t value = 0;
    const char* end = run.data() + run.size();
    auto [stop, error] = std::from_chars(run.data(), end, value, 10);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// One maximal run of numerals: its digits in ASCII, and whether it holds a
// numeral that is no decimal digit (a fraction, a Roman numeral, a superscript).
struct NumeralRun {
    std::string digits;
    bool otherNumerals = false;
};

// Splits `text` into its runs of numerals (code points of Unicode classes Nd,
// Nl, No); anything else, a broken byte included, ends a run.
std::vector<NumeralRun> numeralRuns(std::string_view text) {
    std::vector<NumeralRun> runs;
    bool inRun = false;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_ssize_t pos = 0;
    while (pos < size) {
        utf8proc_int32_t cp = -1;
        utf8proc_ssize_t length = utf8proc_iterate(bytes + pos, size - pos, &cp);
        if (length < 1 || !isNumberCodePoint(cp)) {
            inRun = false;
            pos += length < 1 ? 1 : length;
            continue;
        }
        if (!inRun) {
            runs.emplace_back();
            inRun = true;
        }
        if (auto digit = decimalDigit(cp)) {
            runs.back().digits += *digit;
        } else {
            runs.back().otherNumerals = true;
        }
        pos += length;
    }
    return runs;
}

std::int64_t nonNegative(std::int64_t n) { return std::max<std::int64_t>(0, n); }

std::string candidateLine(const Candidate& c) {
    std::string facts;
    for (std::size_t i = 0; i < c.facts.size(); ++i) {
        if (i > 0) facts += "; ";
        facts += c.facts[i];
    }
    return "id=" + c.id + " label=" + c.label + " reason=" + std::string(toText(c.reason)) +
           " severity=" + std::string(toText(c.severity)) + " facts=" + facts;
}

// Candidates by id; a repeated id keeps its first (highest ranked) candidate,
// and the numbers of all its candidates' facts.
struct FlaggedId {
    const Candidate* first = nullptr;
    std::set<std::int64_t> factNumbers;
};

std::map<std::string, FlaggedId> indexById(const std::vector<Candidate>& candidates) {
    std::map<std::string, FlaggedId> index;
    for (const auto& c : candidates) {
        FlaggedId& entry = index[c.id];
        if (!entry.first) entry.first = &c;
        for (const auto& fact : c.facts) entry.factNumbers.merge(LLMVerdictLayer::integers(fact));
    }
    return index;
}

bool allIn(const std::set<std::int64_t>& numbers, const std::set<std::int64_t>& allowed) {
    return std::includes(allowed.begin(), allowed.end(), numbers.begin(), numbers.end());
}

std::string checkedCaption(const FeaturedItem& item, const FlaggedId& flagged) {
    const bool fits = !item.caption.empty() && characterCount(item.caption) <= LLMVerdictLayer::maxCaption &&
                      !LLMVerdictLayer::hasUncheckableNumber(item.caption) &&
                      allIn(LLMVerdictLayer::integers(item.caption), flagged.factNumbers);
    return fits ? item.caption : TemplateVerdict::caption(*flagged.first);
}

}  // namespace

std::string LLMVerdictLayer::prompt(OverallStatus status, const std::vector<Candidate>& candidates,
                                    const Totals& totals, std::int64_t maxFeatured) {
    std::string text = "Fleet status: " + std::string(toText(status));
    text += "\nSessions: " + std::to_string(totals.working) + " working, " + std::to_string(totals.blocked) +
            " blocked, " + std::to_string(totals.idle) + " idle.";
    text += "\nFlagged items (the ONLY things you may reference or feature):\n";
    if (candidates.empty()) text += "none";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) text += "\n";
        text += candidateLine(candidates[i]);
    }
    text += "\n\nWrite the verdict. Echo the status exactly. Calm, measured wording; alarmed wording only if status is "
            "alert. Do not use any number that does not appear above. Feature at most ";
    text += std::to_string(nonNegative(maxFeatured));
    text += " ids, only from the flagged list, most important first. For each featured item write a caption saying "
            "what the session is doing or waiting for in plain words: translate raw shell commands into their intent "
            "('wants to commit the label fix', 'asking to run the test suite'). Keep durations like 'waiting 32s' "
            "exactly as given. If several items share one cause, the subhead may say so plainly. Vary all-clear "
            "phrasing naturally when nothing is flagged.";
    return text;
}

std::set<std::int64_t> LLMVerdictLayer::integers(std::string_view text) {
    std::set<std::int64_t> found;
    for (const auto& run : numeralRuns(text)) {
        if (run.otherNumerals) continue;
        if (auto value = parseDecimalRun(run.digits)) found.insert(*value);
    }
    return found;
}

bool LLMVerdictLayer::hasUncheckableNumber(std::string_view text) {
    for (const auto& run : numeralRuns(text)) {
        if (run.otherNumerals || !parseDecimalRun(run.digits)) return true;
    }
    return false;
}

std::int64_t LLMVerdictLayer::nominalCount(const std::vector<Candidate>& candidates, const Totals& totals) {
    std::set<std::string> sessionIds;
    for (const auto& c : candidates) {
        if (c.id != "quota" && c.id != "feed") sessionIds.insert(c.id);
    }
    const std::int64_t total = saturatingAdd(saturatingAdd(totals.working, totals.blocked), totals.idle);
    return nonNegative(saturatingSub(total, static_cast<std::int64_t>(sessionIds.size())));
}

std::set<std::int64_t> LLMVerdictLayer::allowedNumbers(const std::vector<Candidate>& candidates,
                                                       const Totals& totals) {
    std::set<std::int64_t> allowed{
        totals.working,
        totals.blocked,
        totals.idle,
        saturatingAdd(saturatingAdd(totals.working, totals.blocked), totals.idle),
        nominalCount(candidates, totals),
        static_cast<std::int64_t>(candidates.size()),
    };
    for (const auto& c : candidates) {
        for (const auto& fact : c.facts) allowed.merge(integers(fact));
    }
    return allowed;
}

std::optional<Verdict> LLMVerdictLayer::validate(const PhrasedVerdict& answer, OverallStatus status,
                                                 const std::vector<Candidate>& candidates, const Totals& totals,
                                                 std::int64_t maxFeatured, double now) {
    return check(answer, status, candidates, totals, maxFeatured, now).verdict;
}

LLMVerdictLayer::Checked LLMVerdictLayer::check(const PhrasedVerdict& answer, OverallStatus status,
                                                const std::vector<Candidate>& candidates, const Totals& totals,
                                                std::int64_t maxFeatured, double now) {
    auto refuse = [](std::string rule) { return Checked{std::nullopt, std::move(rule)}; };
    if (answer.overallStatus != toText(status)) {
        return refuse("the status was not echoed exactly (expected \"" + std::string(toText(status)) + "\")");
    }
    if (answer.headline.empty()) return refuse("empty headline");
    if (characterCount(answer.headline) > maxHeadline) {
        return refuse("headline over " + std::to_string(maxHeadline) + " characters");
    }
    if (answer.subhead && characterCount(*answer.subhead) > maxSubhead) {
        return refuse("subhead over " + std::to_string(maxSubhead) + " characters");
    }

    const auto flagged = indexById(candidates);
    const auto count = std::min(answer.featured.size(), static_cast<std::size_t>(nonNegative(maxFeatured)));
    std::vector<Verdict::Featured> featured;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < count; ++i) {
        const FeaturedItem& item = answer.featured[i];
        auto entry = flagged.find(item.id);
        if (entry == flagged.end()) return refuse("features an id that was not flagged");
        if (!seen.insert(item.id).second) return refuse("features the same id twice");
        featured.push_back({item.id, checkedCaption(item, entry->second), entry->second.first->severity});
    }

    const std::string lines = answer.headline + " " + answer.subhead.value_or("");
    if (hasUncheckableNumber(lines)) return refuse("a number in the headline or subhead cannot be checked");
    const auto allowed = allowedNumbers(candidates, totals);
    for (std::int64_t number : integers(lines)) {
        if (!allowed.contains(number)) {
            return refuse("the headline or subhead uses " + std::to_string(number) + ", which the facts do not give");
        }
    }

    return {Verdict{
                .overallStatus = status,
                .headline = answer.headline,
                .subhead = answer.subhead,
                .featured = std::move(featured),
                .nominalCount = nominalCount(candidates, totals),
                .source = Verdict::Source::llm,
                .generatedAt = now,
            },
            ""};
}

}  // namespace corvane
