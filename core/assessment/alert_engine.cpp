// The alert rules, their episodes and the tool-error burst watch.
#include "core/assessment/alert_engine.h"

#include <algorithm>
#include <iterator>

#include "core/assessment/status_rollup.h"
#include "core/text/iso_time.h"
#include "core/text/numbers.h"
#include "core/text/unicode_text.h"

namespace corvane {
namespace {

// Minutes are fixed here on purpose: the rail's wording ("blocked 2 min") must
// not shift when the status thresholds are tuned.
struct Minutes {
    double inState = 0;
    double sinceUpdate = 0;
    double retrying = 0;  // since the agent began retrying failed API requests
};

struct Rule {
    const char* name;
    const char* sev;
    bool (*cond)(const Session&, const Minutes&);
    std::string (*text)(const Session&, const Minutes&);
};

std::string wholeMinutes(double minutes) { return std::to_string(truncClampToInt64(minutes)); }

// How long API errors may be retried before the rail says so.
constexpr double kRetryingWarnAfter = 2;

const Rule kRules[] = {
    {"blocked-long", "warn",
     [](const Session& s, const Minutes& m) { return s.state == SessionState::blocked && m.inState >= 2; },
     [](const Session& s, const Minutes& m) {
         std::string why = s.blockDetail ? *s.blockDetail : s.note.value_or("");
         return StatusRollup::proseLabel(s) + " blocked " + wholeMinutes(m.inState) + " min: " + why;
     }},
    {"blocked-critical", "critical",
     [](const Session& s, const Minutes& m) { return s.state == SessionState::blocked && m.inState >= 10; },
     [](const Session& s, const Minutes& m) {
         return StatusRollup::proseLabel(s) + " blocked " + wholeMinutes(m.inState) + " min - it is the bottleneck";
     }},
    {"stuck", "warn",
     [](const Session& s, const Minutes& m) { return s.state == SessionState::working && m.sinceUpdate >= 3; },
     [](const Session& s, const Minutes& m) {
         return StatusRollup::proseLabel(s) + " claims working but silent " + wholeMinutes(m.sinceUpdate) + " min";
     }},
    {"idle-long", "info",
     [](const Session& s, const Minutes& m) { return s.state == SessionState::idle && m.inState >= 30; },
     [](const Session& s, const Minutes& m) {
         return StatusRollup::proseLabel(s) + " idle " + wholeMinutes(m.inState) + " min - close it?";
     }},
    // A turn that ended on an API error waits for the user (a login, a plan)
    // or the clock (a usage limit): said at once, once per stop.
    {"api-stopped", "warn",
     [](const Session& s, const Minutes&) { return s.state == SessionState::idle && s.stopCause.has_value(); },
     [](const Session& s, const Minutes&) {
         return StatusRollup::proseLabel(s) + " stopped: " + s.stopCause.value_or("");
     }},
    {"api-retrying", "warn",
     [](const Session& s, const Minutes& m) { return s.retryingSince && m.retrying >= kRetryingWarnAfter; },
     [](const Session& s, const Minutes& m) {
         // The note says what fails: "retrying: API overloaded, attempt 6".
         std::string_view why = s.note ? std::string_view(*s.note) : std::string_view();
         why = why.starts_with("retrying: ") ? why.substr(10) : std::string_view();
         return StatusRollup::proseLabel(s) + " has retried API requests for " + wholeMinutes(m.retrying) + " min" +
                (why.empty() ? "" : ": " + std::string(why));
     }},
};

constexpr const char* kBurstRule = "error-burst";
constexpr double kBurstWindow = 60;          // seconds a counter change counts toward a burst
constexpr std::int64_t kBurstMinimumRise = 3;

// Minutes from an ISO time to now; 0 when absent, unreadable or in the future.
double minutesSince(const std::optional<std::string>& iso, double now) {
    return std::max(0.0, secondsSinceIso(iso, now) / 60);
}

Alert makeAlert(const Session& s, const std::string& idPrefix, const char* sev, const char* rule,
                std::string text, double now) {
    return Alert{.id = idPrefix + "-" + firstCharacters(s.id, 8) + "-" + std::to_string(truncClampToInt64(now)),
                 .t = isoTimeText(now),
                 .sev = sev,
                 .sid = s.id,
                 .label = s.label,
                 .rule = rule,
                 .text = std::move(text)};
}

}  // namespace

bool AlertEngine::check(const Board& board, double now) { return check(board.visibleSessions(), now); }

bool AlertEngine::check(const std::vector<Session>& visible, double now) {
    std::vector<Alert> raised;
    for (const Session& session : visible) {
        auto& open = fired_[session.id];
        const Minutes minutes{.inState = minutesSince(session.since, now),
                              .sinceUpdate = minutesSince(session.updated, now),
                              .retrying = minutesSince(session.retryingSince, now)};
        for (const Rule& rule : kRules) {
            if (!rule.cond(session, minutes)) {
                open.erase(rule.name);
            } else if (!open.contains(rule.name)) {
                open[rule.name] = now;
                raised.push_back(makeAlert(session, rule.name, rule.sev, rule.name,
                                           rule.text(session, minutes), now));
            }
        }
        if (session.tools && session.tools->errors) {
            auto burst = watchErrorBurst(session.id, *session.tools->errors, now);
            if (!burst) {
                open.erase(kBurstRule);
            } else if (*burst >= kBurstMinimumRise && !open.contains(kBurstRule)) {
                open[kBurstRule] = now;
                raised.push_back(makeAlert(session, "errburst", "critical", kBurstRule,
                                           StatusRollup::proseLabel(session) + ": " + std::to_string(*burst) +
                                               " tool errors in the last minute",
                                           now));
            }
        }
    }
    alerts_.insert(alerts_.end(), std::make_move_iterator(raised.begin()), std::make_move_iterator(raised.end()));
    if (alerts_.size() > kCap) alerts_.erase(alerts_.begin(), alerts_.end() - kCap);
    return !raised.empty();
}

std::optional<std::int64_t> AlertEngine::watchErrorBurst(const std::string& sid, std::int64_t errors, double now) {
    auto& history = errHist_[sid];
    if (history.empty() || history.back().errors != errors) {
        history.push_back({now, errors});
        if (history.size() > kErrorHistory) history.erase(history.begin(), history.end() - kErrorHistory);
    }
    const ErrorSample* first = nullptr;
    const ErrorSample* last = nullptr;
    for (const auto& sample : history) {
        if (now - sample.at > kBurstWindow) continue;
        if (!first) first = &sample;
        last = &sample;
    }
    if (!first) return std::nullopt;
    return first == last ? 0 : saturatingSub(last->errors, first->errors);
}

std::vector<std::string> AlertEngine::ruleNames() {
    std::vector<std::string> names;
    for (const Rule& rule : kRules) names.emplace_back(rule.name);
    names.emplace_back(kBurstRule);
    return names;
}

std::vector<Alert> AlertEngine::newestFirst() const { return {alerts_.rbegin(), alerts_.rend()}; }

void AlertEngine::copyNewestFirst(std::vector<Alert>& out) const { out.assign(alerts_.rbegin(), alerts_.rend()); }

void AlertEngine::forgetSession(const std::string& id) {
    fired_.erase(id);
    errHist_.erase(id);
}

void AlertEngine::forgetSessionsNotOn(const Board& board) {
    std::erase_if(fired_, [&](const auto& entry) { return !board.sessions().contains(entry.first); });
    std::erase_if(errHist_, [&](const auto& entry) { return !board.sessions().contains(entry.first); });
}

void AlertEngine::resetEpisodes() {
    fired_.clear();
    errHist_.clear();
    alerts_.clear();
}

}  // namespace corvane
