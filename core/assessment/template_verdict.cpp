// The template wording of a verdict.
#include "core/assessment/template_verdict.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>

#include "core/text/numbers.h"

namespace corvane {
namespace {

bool isSessionId(const std::string& id) { return id != "quota" && id != "feed"; }

std::string plural(std::int64_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// "2 others running clean." / "1 other nominal."; none when no session is spare.
std::optional<std::string> othersLine(std::int64_t spare, std::int64_t nominal, const char* tail) {
    if (spare < 1) return std::nullopt;
    return std::to_string(nominal) + " other" + (spare == 1 ? "" : "s") + tail;
}

std::string waitingOnYou(const std::vector<const Candidate*>& blocked) {
    if (blocked.size() == 1) return blocked.front()->label + " is waiting on you.";
    return std::to_string(blocked.size()) + " sessions are waiting on you.";
}

}  // namespace

Verdict TemplateVerdict::generate(OverallStatus status, const std::vector<Candidate>& candidates,
                                  const Totals& totals, std::int64_t maxFeatured, double now) {
    const std::int64_t total = saturatingAdd(saturatingAdd(totals.working, totals.blocked), totals.idle);

    Verdict verdict{.overallStatus = status, .source = Verdict::Source::template_, .generatedAt = now};
    const auto featuredCount = static_cast<std::size_t>(std::max<std::int64_t>(0, maxFeatured));
    for (std::size_t i = 0; i < candidates.size() && i < featuredCount; ++i) {
        const Candidate& c = candidates[i];
        verdict.featured.push_back({c.id, caption(c), c.severity});
    }

    // A session with two candidates counts once; the quota and feed are no session.
    std::set<std::string> flaggedIds;
    for (const auto& c : candidates) {
        if (isSessionId(c.id)) flaggedIds.insert(c.id);
    }
    const std::int64_t spare = saturatingSub(total, static_cast<std::int64_t>(flaggedIds.size()));
    const std::int64_t nominal = std::max<std::int64_t>(0, spare);
    verdict.nominalCount = nominal;

    const auto count = static_cast<std::int64_t>(candidates.size());
    if (status == OverallStatus::healthy) {
        if (total == 0) {
            verdict.headline = "No sessions running.";
            return verdict;
        }
        std::vector<const Candidate*> blocked;
        for (const auto& c : candidates) {
            if (c.reason == Candidate::Reason::blocked) blocked.push_back(&c);
        }
        if (!blocked.empty()) {
            verdict.headline = waitingOnYou(blocked);
            verdict.subhead = othersLine(spare, nominal, " running clean.");
        } else if (count > 0) {
            // Worse news that the shown status has yet to escalate to.
            verdict.headline = *coalescedHeadline(candidates);
            verdict.subhead = othersLine(spare, nominal, " nominal.");
        } else {
            verdict.headline = allClear[static_cast<std::size_t>(localHour(now) % 4)];
            verdict.subhead = summary(totals);
        }
        return verdict;
    }
    if (count == 0) {
        // The shown status still lags behind a situation that has already cleared.
        verdict.headline = "All clear again.";
        verdict.subhead = "Settling down.";
        return verdict;
    }
    verdict.headline = *coalescedHeadline(candidates);
    if (status == OverallStatus::alert && count >= 2) {
        verdict.subhead = plural(count - 1, "more issue") + ". " + std::to_string(nominal) + " nominal.";
    } else {
        verdict.subhead = othersLine(spare, nominal, " nominal.");
    }
    return verdict;
}

std::string TemplateVerdict::caption(const Candidate& candidate) {
    const auto& facts = candidate.facts;
    if (facts.empty()) return "";
    if (facts.size() == 1) return facts[0];
    return facts[0] + " \u00B7 " + facts[1];
}

std::optional<std::string> TemplateVerdict::coalescedHeadline(const std::vector<Candidate>& candidates) {
    if (candidates.empty()) return std::nullopt;
    const Candidate& first = candidates.front();
    const auto same = std::count_if(candidates.begin(), candidates.end(), [&](const Candidate& c) {
        return c.reason == first.reason && isSessionId(c.id);
    });
    if (same > 1) {
        switch (first.reason) {
            case Candidate::Reason::blocked: return std::to_string(same) + " sessions are waiting on you.";
            case Candidate::Reason::failing: return std::to_string(same) + " sessions keep failing.";
            case Candidate::Reason::stuck: return std::to_string(same) + " sessions have gone quiet.";
            case Candidate::Reason::stopped: return std::to_string(same) + " sessions stopped on API errors.";
            default: break;
        }
    }
    return headlineFragment(first);
}

std::string TemplateVerdict::headlineFragment(const Candidate& candidate) {
    switch (candidate.reason) {
        case Candidate::Reason::blocked: return candidate.label + " is waiting on you.";
        case Candidate::Reason::failing: return candidate.label + " keeps failing.";
        case Candidate::Reason::stuck: return candidate.label + " has gone quiet mid-task.";
        case Candidate::Reason::quota: return "Plan quota is climbing.";
        case Candidate::Reason::feedStale: return "The feed has gone stale.";
        case Candidate::Reason::stopped: return candidate.label + " stopped on an API error.";
    }
    return candidate.label;
}

std::string TemplateVerdict::summary(const Totals& totals) {
    std::string text;
    auto add = [&](std::int64_t count, const char* word) {
        if (count <= 0) return;
        if (!text.empty()) text += ", ";
        text += std::to_string(count) + " " + word;
    };
    add(totals.working, "working");
    add(totals.idle, "idle");
    add(totals.blocked, "blocked");
    return text.empty() ? text : text + ".";
}

int TemplateVerdict::localHour(double now) {
    // Out-of-range or non-finite times fall back to the epoch rather than overflow time_t.
    const double whole = std::isfinite(now) ? std::floor(now) : 0;
    const auto seconds = static_cast<std::time_t>(truncClampToInt64(whole));
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return 0;
    return local.tm_hour;
}

}  // namespace corvane
