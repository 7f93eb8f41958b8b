// Candidates, ranking and hysteresis of the overall status, and the duration
// texts the facts are written with.
#include "core/assessment/status_rollup.h"

#include <algorithm>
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
        addSessionCandidates(session, now, result.candidates);
        expectsToHear = expectsToHear || awaitsWord(*session.session);
    }
    if (quota) {
        if (quota->fiveHour) addQuotaCandidate(*quota->fiveHour, quota->hist, 1, "5-hour", now, result.candidates);
        if (quota->sevenDay) addQuotaCandidate(*quota->sevenDay, quota->hist, 2, "7-day", now, result.candidates);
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
        }
    }
    for (const auto& c : result.candidates) result.raw = std::max(result.raw, c.severity);
    rankCandidates(result.candidates);
    return result;
}

void StatusRollup::addSessionCandidates(const VisibleSession& visible, double now, std::vector<Candidate>& out) const {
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
    if (awaitsWord(session) && config_.workingButSilentAfter <= sinceUpdate) {
        out.push_back({session.id, label(), Candidate::Reason::stuck, OverallStatus::watch,
                       {"claims working, silent " + shortDuration(sinceUpdate)}});
    }
    // Stopped on an API error, it goes nowhere until someone (or the clock) acts:
    // worth watching, not an alert, and never nominal.
    if (session.state == SessionState::idle && session.stopCause) {
        out.push_back({session.id, label(), Candidate::Reason::stopped, OverallStatus::watch,
                       {"stopped: " + *session.stopCause, "idle " + shortDuration(inState)}});
    }
}

void StatusRollup::addQuotaCandidate(const QuotaWindow& window, const QuotaHistory& hist, int column,
                                     const char* name, double now, std::vector<Candidate>& out) const {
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
    if (left && *left > 0) facts.push_back("resets in " + hoursMinutes(*left));
    out.push_back({"quota", "plan quota", Candidate::Reason::quota, severity, std::move(facts)});
}

OverallStatus StatusRollup::smooth(OverallStatus raw, double now) {
    if (raw == streak_.status) {
        streak_.count = saturatingAdd(streak_.count, 1);
    } else {
        streak_ = {raw, 1};
    }
    if (raw < shown_) {
        const double cooldown = raw == OverallStatus::healthy ? config_.clearCooldown : config_.downgradeCooldown;
        if (now - worseLastSeen_ >= cooldown) {
            shown_ = raw;
            worseLastSeen_ = now;
        }
    } else {
        if (raw > shown_ && streak_.count >= config_.escalateAfterSamples) shown_ = raw;
        worseLastSeen_ = now;
    }
    return shown_;
}

void StatusRollup::prime(OverallStatus status, double now) {
    shown_ = status;
    streak_ = {status, config_.escalateAfterSamples};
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
