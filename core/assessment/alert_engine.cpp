// The alert rules, their episodes and the tool-error burst watch.
#include "core/assessment/alert_engine.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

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

// The time a rule waits on.
enum class Clock { none, inState, sinceUpdate, retrying };

// A rule holds when the session is in the case it `applies` to (which only a
// change of the session can alter) and, for a rule with a clock, that clock
// has run `afterMinutes`; so, while a session stays the same, a rule can only
// start to hold at a time known in advance.
struct Rule {
    const char* name;
    const char* sev;
    bool (*applies)(const Session&);
    Clock clock;
    double afterMinutes;
    std::string (*text)(const Session&, const Minutes&);
};

std::string wholeMinutes(double minutes) { return std::to_string(truncClampToInt64(minutes)); }

bool isBlocked(const Session& s) { return s.state == SessionState::blocked; }

const Rule kRules[] = {
    {"blocked-long", "warn", isBlocked, Clock::inState, 2,
     [](const Session& s, const Minutes& m) {
         std::string why = s.blockDetail ? *s.blockDetail : s.note.value_or("");
         return StatusRollup::proseLabel(s) + " blocked " + wholeMinutes(m.inState) + " min: " + why;
     }},
    {"blocked-critical", "critical", isBlocked, Clock::inState, 10,
     [](const Session& s, const Minutes& m) {
         return StatusRollup::proseLabel(s) + " blocked " + wholeMinutes(m.inState) + " min - it is the bottleneck";
     }},
    // A turn under way with no call open owes the hub word of its progress;
    // a long call (a build, a deploy) is no silence.
    {"stuck", "warn", [](const Session& s) { return s.state == SessionState::working && !s.callSince; },
     Clock::sinceUpdate, 3,
     [](const Session& s, const Minutes& m) {
         return StatusRollup::proseLabel(s) + " claims working but silent " + wholeMinutes(m.sinceUpdate) + " min";
     }},
    {"idle-long", "info", [](const Session& s) { return s.state == SessionState::idle; }, Clock::inState, 30,
     [](const Session& s, const Minutes& m) {
         return StatusRollup::proseLabel(s) + " idle " + wholeMinutes(m.inState) + " min - close it?";
     }},
    // A turn that ended on an API error waits for the user (a login, a plan)
    // or the clock (a usage limit): said at once, once per stop.
    {"api-stopped", "warn", [](const Session& s) { return s.state == SessionState::idle && s.stopCause.has_value(); },
     Clock::none, 0,
     [](const Session& s, const Minutes&) {
         return StatusRollup::proseLabel(s) + " stopped: " + s.stopCause.value_or("");
     }},
    // How long API errors may be retried before the rail says so: 2 minutes.
    {"api-retrying", "warn", [](const Session& s) { return s.retryingSince.has_value(); }, Clock::retrying, 2,
     [](const Session& s, const Minutes& m) {
         // The note says what fails: "retrying: API overloaded, attempt 6".
         std::string_view why = s.note ? std::string_view(*s.note) : std::string_view();
         why = why.starts_with("retrying: ") ? why.substr(10) : std::string_view();
         return StatusRollup::proseLabel(s) + " has retried API requests for " + wholeMinutes(m.retrying) + " min" +
                (why.empty() ? "" : ": " + std::string(why));
     }},
};

constexpr const char* kBurstRule = "error-burst";
// The burst watch's episode sits in the bit after the rules'.
constexpr AlertEngine::OpenRules kBurstBit = AlertEngine::OpenRules{1} << std::size(kRules);
static_assert(std::size(kRules) < 8 * sizeof(AlertEngine::OpenRules));
constexpr double kBurstWindow = 60;          // seconds a counter change counts toward a burst
constexpr std::int64_t kBurstMinimumRise = 3;
constexpr AlertEngine::OpenRules kEveryRule = std::numeric_limits<AlertEngine::OpenRules>::max();

// The episode bit of the rule an alert was raised by; none for a rule this
// table does not have.
AlertEngine::OpenRules bitOfRule(const std::optional<std::string>& rule) {
    if (!rule) return 0;
    for (std::size_t i = 0; i < std::size(kRules); ++i) {
        if (*rule == kRules[i].name) return AlertEngine::OpenRules{1} << i;
    }
    return *rule == kBurstRule ? kBurstBit : AlertEngine::OpenRules{0};
}

// When each clock of a session started, seconds since 1970; none when the
// time is absent or unreadable, and then that clock reads 0 minutes.
struct ClockStarts {
    std::optional<double> inState;
    std::optional<double> sinceUpdate;
    std::optional<double> retrying;

    std::optional<double> of(Clock clock) const {
        switch (clock) {
            case Clock::inState: return inState;
            case Clock::sinceUpdate: return sinceUpdate;
            case Clock::retrying: return retrying;
            case Clock::none: break;
        }
        return std::nullopt;
    }
};

// Only the times a rule of the session's case reads: a rule that does not
// apply never looks at its clock.
ClockStarts clockStartsFor(const VisibleSession& visible) {
    const Session& s = *visible.session;
    ClockStarts starts;
    if (s.state == SessionState::blocked || s.state == SessionState::idle) starts.inState = visible.clocks.since;
    if (s.state == SessionState::working) starts.sinceUpdate = visible.clocks.updated;
    if (s.retryingSince) starts.retrying = visible.clocks.retryingSince;
    return starts;
}

// Minutes from a start to now; 0 without a start or when it lies ahead.
double minutesSince(std::optional<double> start, double now) { return start ? std::max(0.0, (now - *start) / 60) : 0; }

Minutes minutesAt(const ClockStarts& starts, double now) {
    return Minutes{.inState = minutesSince(starts.inState, now),
                   .sinceUpdate = minutesSince(starts.sinceUpdate, now),
                   .retrying = minutesSince(starts.retrying, now)};
}

// A little early rather than late: the rule's own test decides at that time.
constexpr double kRecheckMargin = 0.001;
constexpr double kNever = std::numeric_limits<double>::infinity();

// Its time `at` when what it tells began, when that is known, else when it
// was raised; its id from that time, so that an alert raised again from the
// journal after a restart is the one it was.
Alert makeAlert(const Session& s, const std::string& idPrefix, const char* sev, const char* rule,
                std::string text, double now, std::optional<double> at = std::nullopt) {
    const double began = at.value_or(now);
    return Alert{.id = idPrefix + "-" + firstCharacters(s.id, 8) + "-" + std::to_string(truncClampToInt64(began)),
                 .t = isoTimeText(began),
                 .sev = sev,
                 .sid = s.id,
                 .label = s.label,
                 .rule = rule,
                 .text = std::move(text)};
}

}  // namespace

bool AlertEngine::check(const Board& board, double now, std::optional<std::uint64_t> checkedAt) {
    const bool everySession = !checkedAt || now >= nextRecheckAt_;
    double nextRecheck = everySession ? kNever : nextRecheckAt_;
    std::vector<Alert> raised;
    for (const VisibleSession& entry : board.visibleInOrder()) {
        if (!everySession && entry.revision <= *checkedAt) continue;
        const Session& session = *entry.session;
        Watch& watch = watches_[session.id];
        const bool back = std::exchange(watch.departed, false);
        // Unchanged and before its next rule can start to hold: nothing to do.
        if (now >= watch.recheckAt || !watch.seen.sameAs(session)) {
            const OpenRules wasOpen = watch.open;
            watch.seen = RuleInputs::of(session);
            watch.recheckAt = checkSession(entry, watch, now, raised);
            const OpenRules ended = wasOpen & static_cast<OpenRules>(~watch.open);
            if (ended) resolveAlerts(session.id, ended, now);
        }
        if (back) reopenAlerts(session.id, watch.open);
        nextRecheck = std::min(nextRecheck, watch.recheckAt);
    }
    nextRecheckAt_ = nextRecheck;
    if (!raised.empty()) {
        // One check may raise what came about at different times: the rail keeps their order.
        std::stable_sort(raised.begin(), raised.end(), [](const Alert& a, const Alert& b) { return a.t < b.t; });
        alerts_.insert(alerts_.end(), std::make_move_iterator(raised.begin()), std::make_move_iterator(raised.end()));
        if (alerts_.size() > kCap) alerts_.erase(alerts_.begin(), alerts_.end() - kCap);
        ++revision_;
    }
    // A session leaves sight only by a change the board counts (or by being
    // forgotten, which its owner tells forgetSession), so while the board's
    // revision stands the rail's sessions need no look.
    if (!checkedAt || board.revision() != *checkedAt) resolveOutOfSight(board, now);
    return !raised.empty();
}

void AlertEngine::resolveAlerts(const std::string& sid, OpenRules rules, double now) {
    bool changed = false;
    for (Alert& alert : alerts_) {
        if (alert.resolved || alert.sid != sid || !(bitOfRule(alert.rule) & rules)) continue;
        alert.resolved = isoTimeText(now);
        changed = true;
    }
    if (changed) ++revision_;
}

void AlertEngine::reopenAlerts(const std::string& sid, OpenRules rules) {
    // Only the newest alert of a rule belongs to the episode still open.
    OpenRules seen = 0;
    bool changed = false;
    for (auto alert = alerts_.rbegin(); alert != alerts_.rend() && seen != rules; ++alert) {
        const OpenRules bit = bitOfRule(alert->rule);
        if (alert->sid != sid || !(bit & rules) || (bit & seen)) continue;
        seen |= bit;
        if (!alert->resolved) continue;
        alert->resolved.reset();
        changed = true;
    }
    if (changed) ++revision_;
}

void AlertEngine::resolveOutOfSight(const Board& board, double now) {
    for (const Alert& alert : alerts_) {
        if (alert.resolved || !alert.sid) continue;
        auto held = board.sessions().find(*alert.sid);
        if (held != board.sessions().end() && held->second.state != SessionState::gone) continue;
        const std::string sid = *alert.sid;
        if (auto watch = watches_.find(sid); watch != watches_.end()) watch->second.departed = true;
        resolveAlerts(sid, kEveryRule, now);
    }
}

double AlertEngine::checkSession(const VisibleSession& visible, Watch& watch, double now,
                                 std::vector<Alert>& raised) {
    const Session& session = *visible.session;
    const ClockStarts starts = clockStartsFor(visible);
    const Minutes minutes = minutesAt(starts, now);
    double recheckAt = kNever;
    for (std::size_t i = 0; i < std::size(kRules); ++i) {
        const Rule& rule = kRules[i];
        const OpenRules bit = OpenRules{1} << i;
        const bool applies = rule.applies(session);
        const std::optional<double> start = starts.of(rule.clock);
        if (!applies || (rule.clock != Clock::none && minutesSince(start, now) < rule.afterMinutes)) {
            watch.open &= ~bit;
            if (applies && start) recheckAt = std::min(recheckAt, *start + rule.afterMinutes * 60 - kRecheckMargin);
        } else if (!(watch.open & bit)) {
            watch.open |= bit;
            // A rule without a clock holds from the state's start: a stop replayed after a
            // restart is dated when it happened, not as news.
            std::optional<double> at;
            if (rule.clock == Clock::none && visible.clocks.since) at = std::min(now, *visible.clocks.since);
            raised.push_back(makeAlert(session, rule.name, rule.sev, rule.name, rule.text(session, minutes), now, at));
        }
    }
    if (session.tools && session.tools->errors) {
        auto burst = watchErrorBurst(watch.errors, *session.tools->errors, now);
        if (!burst) {
            watch.open &= ~kBurstBit;
        } else if (*burst >= kBurstMinimumRise && !(watch.open & kBurstBit)) {
            watch.open |= kBurstBit;
            // Dated by the change that made the burst: a check may come a while after it.
            raised.push_back(makeAlert(session, "errburst", "critical", kBurstRule,
                                       StatusRollup::proseLabel(session) + ": " + std::to_string(*burst) +
                                           " tool errors in the last minute",
                                       now, std::min(now, watch.errors.back().at)));
        }
        // The rise changes when a counter change leaves the window.
        for (const ErrorSample& sample : watch.errors) {
            if (now - sample.at <= kBurstWindow) recheckAt = std::min(recheckAt, sample.at + kBurstWindow);
        }
    }
    return recheckAt;
}

std::optional<std::int64_t> AlertEngine::watchErrorBurst(std::vector<ErrorSample>& history, std::int64_t errors,
                                                         double now) {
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

bool AlertEngine::RuleInputs::sameAs(const Session& s) const {
    const bool sameErrors = s.tools ? errors == s.tools->errors : !errors.has_value();
    return state == s.state && stopped == s.stopCause.has_value() && inCall == s.callSince.has_value() &&
           sameErrors && since == s.since && updated == s.updated && retryingSince == s.retryingSince;
}

AlertEngine::RuleInputs AlertEngine::RuleInputs::of(const Session& s) {
    return RuleInputs{.state = s.state,
                      .stopped = s.stopCause.has_value(),
                      .inCall = s.callSince.has_value(),
                      .errors = s.tools ? s.tools->errors : std::nullopt,
                      .since = s.since,
                      .updated = s.updated,
                      .retryingSince = s.retryingSince};
}

std::optional<double> AlertEngine::nextRecheckAt() const {
    if (!std::isfinite(nextRecheckAt_)) return std::nullopt;
    return nextRecheckAt_;
}

std::map<std::string, AlertEngine::OpenRules> AlertEngine::openEpisodes() const {
    std::map<std::string, OpenRules> open;
    for (const auto& [sid, watch] : watches_) open.emplace(sid, watch.open);
    return open;
}

std::vector<std::string> AlertEngine::ruleNames() {
    std::vector<std::string> names;
    for (const Rule& rule : kRules) names.emplace_back(rule.name);
    names.emplace_back(kBurstRule);
    return names;
}

std::vector<Alert> AlertEngine::newestFirst() const { return {alerts_.rbegin(), alerts_.rend()}; }

void AlertEngine::copyNewestFirst(std::vector<Alert>& out) const { out.assign(alerts_.rbegin(), alerts_.rend()); }

void AlertEngine::noteErrorCounter(const std::string& sid, std::int64_t errors, double at) {
    std::vector<ErrorSample>& history = watches_[sid].errors;
    if (!history.empty() && history.back().errors == errors) return;
    history.push_back({at, errors});
    if (history.size() > kErrorHistory) history.erase(history.begin(), history.end() - kErrorHistory);
}

void AlertEngine::forgetSession(const std::string& id, double now) {
    watches_.erase(id);
    resolveAlerts(id, kEveryRule, now);
}

void AlertEngine::forgetSessionsNotOn(const Board& board, double now) {
    std::erase_if(watches_, [&](const auto& entry) { return !board.sessions().contains(entry.first); });
    for (const Alert& alert : alerts_) {
        if (!alert.resolved && alert.sid && !board.sessions().contains(*alert.sid)) {
            resolveAlerts(std::string(*alert.sid), kEveryRule, now);
        }
    }
}

void AlertEngine::resetEpisodes() {
    watches_.clear();
    alerts_.clear();
    nextRecheckAt_ = -std::numeric_limits<double>::infinity();
    ++revision_;
}

}  // namespace corvane
