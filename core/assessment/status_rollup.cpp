// Candidates, ranking and hysteresis of the overall status, and the duration
// texts the facts are written with.
#include "core/assessment/status_rollup.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "core/text/numbers.h"
#include "core/text/unicode_text.h"

namespace corvane {
namespace {

constexpr std::size_t kBlockDetailFactLength = 80;  // characters of block detail in a fact
constexpr double kProjectionMinSpan = 600;          // seconds of history a projection needs
constexpr double kProjectionMinRise = 0.5;          // percentage points it must have risen
constexpr double kProjectionHorizon = 172800;       // 48 hours: further off is no news

// Rank of a candidate: alert-level first, blocked sessions before others at
// each level, and a fresh blocked session still above other watch-level items.
int rank(const Candidate& c) {
    const bool blocked = c.reason == Candidate::Reason::blocked;
    switch (c.severity) {
        case OverallStatus::alert: return blocked ? 101 : 100;
        case OverallStatus::watch: return blocked ? 51 : 1;
        case OverallStatus::healthy: return blocked ? 50 : 0;
    }
    return 0;
}

// A turn under way with no call open: the agent talks to its model, and the
// hub should hear from it (hooks, events, status lines, metrics).
bool awaitsWord(const Session& session) { return session.state == SessionState::working && !session.callSince; }

void rankCandidates(std::vector<Candidate>& candidates) {
    struct Entry {
        int rank;
        std::string sortLabel;  // NFC form, normalised once rather than per comparison
        Candidate candidate;
    };
    std::vector<Entry> entries;
    entries.reserve(candidates.size());
    for (auto& c : candidates) entries.push_back({rank(c), nfc(c.label), std::move(c)});
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.sortLabel < b.sortLabel;  // UTF-8 byte order is code point order
    });
    candidates.clear();
    for (auto& entry : entries) candidates.push_back(std::move(entry.candidate));
}

// The earlier of two times, either of which may be none.
void keepEarliest(std::optional<double>& earliest, double at) {
    if (!earliest || at < *earliest) earliest = at;
}

// When the shortDuration of the seconds since `start` next reads differently:
// every second below 90 seconds, then every minute.
double durationMovesAt(double start, double now) {
    const double elapsed = std::max(0.0, now - start);
    if (elapsed < 90) return start + std::floor(elapsed) + 1;
    return start + (std::floor(elapsed / 60) + 1) * 60;
}

// When the hoursMinutes of the seconds left until `end` next reads differently.
double countdownMovesAt(double end, double now) {
    const double intoMinute = std::fmod(end - now, 60.0);
    return now + (intoMinute > 0 ? intoMinute : 60.0);
}

}  // namespace

StatusRollup::StatusRollup(HubConfig config) : config_(std::move(config)) {}

StatusRollup::Evaluation StatusRollup::evaluate(const Board& board, const std::optional<Quota>& quota,
                                                std::optional<double> lastEventAt, double now) const {
    return evaluate(board.visibleInOrder(), quota, lastEventAt, now);
}

StatusRollup::Evaluation StatusRollup::evaluate(const std::vector<VisibleSession>& visible,
                                                const std::optional<Quota>& quota, std::optional<double> lastEventAt,
                                                double now) const {
    Evaluation result;
    bool expectsToHear = false;
    for (const VisibleSession& session : visible) {
        addSessionCandidates(session, now, result);
        expectsToHear = expectsToHear || awaitsWord(*session.session);
    }
    if (quota) {
        if (quota->fiveHour) addQuotaCandidate(*quota->fiveHour, quota->hist, 1, "5-hour", now, result);
        if (quota->sevenDay) addQuotaCandidate(*quota->sevenDay, quota->hist, 2, "7-day", now, result);
    }
    // Idle and blocked sessions, and calls that run on, have nothing to send:
    // their quiet says nothing about the feed.
    if (lastEventAt && expectsToHear) {
        const double quiet = now - *lastEventAt;
        if (config_.feedStaleAfter <= quiet) {
            const auto minutes = std::max<std::int64_t>(0, truncClampToInt64(quiet / 60));
            result.candidates.push_back({.id = "feed",
                                         .label = "telemetry feed",
                                         .reason = Candidate::Reason::feedStale,
                                         .severity = OverallStatus::alert,
                                         .facts = {"no events for " + std::to_string(minutes) + " min"}});
            keepEarliest(result.factsChangeAt, *lastEventAt + (std::floor(quiet / 60) + 1) * 60);
        } else {
            keepEarliest(result.severityChangesAt, *lastEventAt + config_.feedStaleAfter);
        }
    }
    for (const auto& c : result.candidates) result.raw = std::max(result.raw, c.severity);
    rankCandidates(result.candidates);
    return result;
}

void StatusRollup::addSessionCandidates(const VisibleSession& visible, double now, Evaluation& result) const {
    std::vector<Candidate>& out = result.candidates;
    const Session& session = *visible.session;
    // An absent or unreadable time reads as no time elapsed.
    auto secondsSince = [now](std::optional<double> start) { return start ? now - *start : 0; };
    const bool blockedOrIdle = session.state == SessionState::blocked || session.state == SessionState::idle;
    const double inState = blockedOrIdle ? secondsSince(visible.clocks.since) : 0;
    const double sinceUpdate = session.state == SessionState::working ? secondsSince(visible.clocks.updated) : 0;
    // Worded only for a session that becomes a candidate: most never do.
    std::optional<std::string> prose;
    auto label = [&] {
        if (!prose) prose = proseLabel(session);
        return *prose;
    };
    if (session.state == SessionState::blocked) {
        auto severity = config_.blockedCriticalAfter <= inState ? OverallStatus::alert
                        : config_.blockedWarnAfter <= inState   ? OverallStatus::watch
                                                                : OverallStatus::healthy;
        if (visible.clocks.since) {
            const double since = *visible.clocks.since;
            for (double after : {config_.blockedWarnAfter, config_.blockedCriticalAfter}) {
                if (inState < after) keepEarliest(result.severityChangesAt, since + after);
            }
            keepEarliest(result.factsChangeAt, durationMovesAt(since, now));
        }
        std::vector<std::string> facts{"waiting " + shortDuration(inState)};
        if (session.blockDetail && !session.blockDetail->empty()) {
            facts.push_back(firstCharacters(*session.blockDetail, kBlockDetailFactLength));
        }
        out.push_back({session.id, label(), Candidate::Reason::blocked, severity, std::move(facts)});
    }
    if (visible.health) {
        auto severity = *visible.health == Health::bad ? OverallStatus::alert : OverallStatus::watch;
        out.push_back({session.id, label(), Candidate::Reason::failing, severity,
                       {std::to_string(visible.failStreak.value_or(0)) + " failed tool calls in a row"}});
    }
    if (awaitsWord(session) && visible.clocks.updated) {
        if (config_.workingButSilentAfter <= sinceUpdate) {
            out.push_back({session.id, label(), Candidate::Reason::stuck, OverallStatus::watch,
                           {"claims working, silent " + shortDuration(sinceUpdate)}});
            keepEarliest(result.factsChangeAt, durationMovesAt(*visible.clocks.updated, now));
        } else {
            keepEarliest(result.severityChangesAt, *visible.clocks.updated + config_.workingButSilentAfter);
        }
    }
    // Stopped on an API error, it goes nowhere until someone (or the clock) acts:
    // worth watching, not an alert, and never nominal.
    if (session.state == SessionState::idle && session.stopCause) {
        out.push_back({session.id, label(), Candidate::Reason::stopped, OverallStatus::watch,
                       {"stopped: " + *session.stopCause, "idle " + shortDuration(inState)}});
        if (visible.clocks.since) keepEarliest(result.factsChangeAt, durationMovesAt(*visible.clocks.since, now));
    }
}

void StatusRollup::addQuotaCandidate(const QuotaWindow& window, const QuotaHistory& hist, int column,
                                     const char* name, double now, Evaluation& result) const {
    const double pct = window.pct;
    OverallStatus severity;
    if (config_.quotaAlertPct <= pct) {
        severity = OverallStatus::alert;
    } else if (config_.quotaWatchPct <= pct) {
        severity = OverallStatus::watch;
    } else {
        return;
    }
    std::vector<std::string> facts{std::string(name) + " window at " + std::to_string(roundClampToInt64(pct)) + "%"};
    const std::optional<double> left =
        window.resetsAt ? std::optional<double>(*window.resetsAt - now) : std::nullopt;
    // A projection past the reset would never come true.
    if (auto eta = projectFull(hist, column, pct, now); eta && (!left || *left > *eta)) {
        facts.push_back("at this pace, full in ~" + hoursMinutes(*eta));
    }
    if (left && *left > 0) {
        facts.push_back("resets in " + hoursMinutes(*left));
        keepEarliest(result.factsChangeAt, countdownMovesAt(*window.resetsAt, now));
    }
    result.candidates.push_back({"quota", "plan quota", Candidate::Reason::quota, severity, std::move(facts)});
}

OverallStatus StatusRollup::smooth(OverallStatus raw, double now, std::optional<double> changedSince) {
    if (raw != streak_.status) streak_ = {raw, std::min(now, changedSince.value_or(now))};
    if (raw < shown_) {
        if (now - worseLastSeen_ >= *cooldownOf(raw)) {
            shown_ = raw;
            worseLastSeen_ = now;
        }
    } else {
        // Time, not the number of builds, decides: events come in bursts.
        if (raw > shown_ && now - streak_.since >= escalationHold()) shown_ = raw;
        worseLastSeen_ = now;
    }
    return shown_;
}

double StatusRollup::escalationHold() const {
    const auto samples = std::max<std::int64_t>(1, config_.escalateAfterSamples);
    return static_cast<double>(samples - 1) * kSamplePeriod;
}

std::optional<double> StatusRollup::cooldownOf(OverallStatus raw) const {
    if (raw >= shown_) return std::nullopt;
    return raw == OverallStatus::healthy ? config_.clearCooldown : config_.downgradeCooldown;
}

std::optional<double> StatusRollup::nextChangeAt() const {
    if (streak_.status > shown_) return streak_.since + escalationHold();
    if (auto cooldown = cooldownOf(streak_.status)) return worseLastSeen_ + *cooldown;
    return std::nullopt;
}

void StatusRollup::prime(OverallStatus status, double now) {
    shown_ = status;
    streak_ = {status, now};
    worseLastSeen_ = now;
}

std::string StatusRollup::proseLabel(const Session& session) {
    const std::string ending = " " + firstCharacters(session.id, 8);
    const std::string& label = session.label;
    if (label.size() >= ending.size() && label.compare(label.size() - ending.size(), ending.size(), ending) == 0) {
        return label.substr(0, label.size() - ending.size());
    }
    return label;
}

std::string StatusRollup::shortDuration(double seconds) {
    const std::int64_t s = truncClampToInt64(seconds);
    if (s < 0) return "0s";
    if (s < 90) return std::to_string(s) + "s";
    if (s < 3600) return std::to_string(s / 60) + "m";
    return hoursMinutes(seconds);
}

std::string StatusRollup::hoursMinutes(double seconds) {
    const std::int64_t m = truncClampToInt64(seconds / 60);
    if (m < 0) return "0m";
    if (m < 60) return std::to_string(m) + "m";
    if (m < 2880) {
        const std::int64_t minutes = m % 60;
        return std::to_string(m / 60) + "h" + (minutes < 10 ? "0" : "") + std::to_string(minutes) + "m";
    }
    return std::to_string(m / 1440) + "d" + std::to_string(m % 1440 / 60) + "h";
}

std::optional<double> StatusRollup::projectFull(const QuotaHistory& hist, int column, double currentPct,
                                                double /*now: the current window's whole retained history counts*/) {
    if (column < 1 || column > 2) return std::nullopt;
    const auto col = static_cast<std::size_t>(column);
    // The oldest and newest rows of the current window with both cells, looked for from either end.
    auto usable = [col](const QuotaRow& row) { return row[0] && row[col]; };
    const QuotaRow* windowStart =
        currentWindowStart(hist, column, hist.begin(), -std::numeric_limits<double>::infinity());
    const QuotaRow* first = std::find_if(windowStart, hist.end(), usable);
    if (first == hist.end()) return std::nullopt;
    const QuotaRow* last =
        std::find_if(std::make_reverse_iterator(hist.end()), std::make_reverse_iterator(first), usable).base() - 1;
    const double span = *(*last)[0] - *(*first)[0];
    const double rise = *(*last)[col] - *(*first)[col];
    if (span >= kProjectionMinSpan && rise > kProjectionMinRise && rise / span > 0 && currentPct < 100) {
        const double eta = (100 - currentPct) / (rise / span);
        if (eta <= kProjectionHorizon) return eta;
    }
    return std::nullopt;
}

}  // namespace corvane
