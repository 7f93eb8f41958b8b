// The usage ledger's roll-up: which row each piece of work goes to, a cost
// counted once, waits split at midnight, the quota sampled.
#include "core/usage/usage_ledger.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace corvane {
namespace {

bool isPermissionWait(const HookEvent& event) {
    const std::string& name = event.hookEventName.value_or("");
    if (name == "PermissionRequest") return true;
    const std::string& type = event.notificationType.value_or("");
    return name == "Notification" && (type == "permission_prompt" || type == "elicitation_dialog");
}

// Events that say nothing about a wait: a notification neither starts nor ends one.
bool endsWait(const HookEvent& event) {
    const std::string& name = event.hookEventName.value_or("");
    return name != "Notification" && name != "PermissionRequest";
}

std::int64_t wholeTokens(double value) {
    if (!std::isfinite(value) || value <= 0) return 0;
    return value >= 9e18 ? INT64_MAX : static_cast<std::int64_t>(value);
}

void addTokens(UsageFigures& row, const std::string& type, std::int64_t count) {
    if (type == "input") row.inputTokens += count;
    if (type == "output") row.outputTokens += count;
    if (type == "cacheRead") row.cacheReadTokens += count;
    if (type == "cacheCreation") row.cacheCreationTokens += count;
}

bool samePercents(const QuotaSample& a, const QuotaSample& b) {
    return a.fiveHour == b.fiveHour && a.sevenDay == b.sevenDay && a.fiveHourResetsAt == b.fiveHourResetsAt &&
           a.sevenDayResetsAt == b.sevenDayResetsAt;
}

}  // namespace

UsageLedger::UsageLedger(DayOf dayOf) : dayOf_(std::move(dayOf)) {}

void UsageLedger::restore(const std::vector<SessionSummary>& sessions) {
    for (const SessionSummary& summary : sessions) {
        Tracked& session = sessions_[summary.id];
        session.summary = summary;
        session.restored = true;
        // Today's row already counts it, in the project and model it had last.
        session.countedDay = dayOf_(summary.lastSeen);
        session.counted.insert({summary.project, summary.model});
    }
}

UsageLedger::Tracked& UsageLedger::tracked(const std::string& id, double at) {
    auto [it, added] = sessions_.try_emplace(id);
    Tracked& session = it->second;
    if (added) {
        session.summary.id = id;
        session.summary.firstSeen = at;
    }
    session.summary.lastSeen = std::max(session.summary.lastSeen, at);
    session.changed = true;
    return session;
}

UsageFigures& UsageLedger::rowFor(Tracked& session, double at, const std::string& model) {
    const std::string day = dayOf_(at);
    UsageKey key{day, session.summary.project, model};
    UsageFigures& row = batch_.rows[key];
    if (session.countedDay != day) {
        session.countedDay = day;
        session.counted.clear();
    }
    if (session.counted.insert({session.summary.project, model}).second) {
        ++row.sessions;
        batch_.rowSessions.insert({std::move(key), session.summary.id});
    }
    return row;
}

void UsageLedger::costRose(Tracked& session, double at, const std::string& model) {
    SessionSummary& s = session.summary;
    const double cost = std::max(s.statuslineCost, s.otlpCost);
    // Below a hundredth of a cent is rounding between the two sources, not money.
    if (!(cost - s.cost > 1e-6)) return;
    rowFor(session, at, model).cost += cost - s.cost;
    s.cost = cost;
}

void UsageLedger::noteHook(const HookEvent& event, double at) {
    if (!event.sessionID || event.sessionID->empty()) return;
    Tracked& session = tracked(*event.sessionID, at);
    SessionSummary& s = session.summary;
    if (s.project.empty() && event.cwd) s.project = *event.cwd;
    if (event.model && !event.model->empty()) s.model = *event.model;

    if (session.waitingSince && endsWait(event)) waitEnded(session, at);
    if (isPermissionWait(event) && !session.waitingSince) session.waitingSince = at;

    const std::string& name = event.hookEventName.value_or("");
    const bool subagent = event.agentID.has_value();
    if (name == "UserPromptSubmit" && !subagent) {
        ++rowFor(session, at, s.model).turns;
        ++s.turns;
    } else if (name == "PreToolUse") {
        ++rowFor(session, at, s.model).toolCalls;
    } else if (name == "PostToolUseFailure" && !event.isInterrupt.value_or(false)) {
        ++rowFor(session, at, s.model).failedCalls;
    } else if (name == "StopFailure") {
        ++rowFor(session, at, s.model).apiErrorStops;
    } else {
        rowFor(session, at, s.model);  // it worked that day
    }
}

void UsageLedger::waitEnded(Tracked& session, double at) {
    double from = *session.waitingSince;
    session.waitingSince.reset();
    if (!(at > from)) return;
    while (from < at) {
        const double until = std::min(at, nextDayStart(from, at));
        rowFor(session, from, session.summary.model).waitSeconds += until - from;
        from = until;
    }
}

double UsageLedger::nextDayStart(double from, double to) const {
    const std::string day = dayOf_(from);
    if (dayOf_(to) == day) return to;
    double low = from, high = to;  // low on `day`, high past it
    while (high - low > 1) {
        const double middle = low + (high - low) / 2;
        (dayOf_(middle) == day ? low : high) = middle;
    }
    return high;
}

void UsageLedger::noteOTLP(const OTLPPoint& point, double at) {
    const bool cost = point.metric == kCostMetric;
    if (!cost && point.metric != kTokenMetric) return;
    if (!std::isfinite(point.value) || point.value < 0) return;
    Tracked& session = tracked(point.sessionID, at);
    SessionSummary& s = session.summary;
    if (!point.model.empty()) s.model = point.model;

    double rise = point.value;
    if (!point.delta) {
        const std::string series = point.metric + "|" + point.tokenType + "|" + point.model;
        auto [last, first] = session.cumulative.try_emplace(series, 0.0);
        // After a restart a running total's first sight is a baseline: what it
        // holds was counted before.
        if (first && session.restored) last->second = point.value;
        rise = std::max(0.0, point.value - last->second);
        last->second = std::max(last->second, point.value);
    }
    if (cost) {
        s.otlpCost += rise;
        costRose(session, at, s.model);
    } else {
        addTokens(rowFor(session, at, s.model), point.tokenType, wholeTokens(rise));
    }
}

void UsageLedger::noteStatusline(const StatuslinePayload& payload, double at) {
    if (!payload.sessionID || payload.sessionID->empty()) return;
    Tracked& session = tracked(*payload.sessionID, at);
    SessionSummary& s = session.summary;
    // The status line's project is the repository: it outranks a hook's working folder.
    if (payload.projectDir && !payload.projectDir->empty()) {
        s.project = *payload.projectDir;
    } else if (s.project.empty() && payload.cwd) {
        s.project = *payload.cwd;
    }
    if (auto name = payload.modelName(); name && !name->empty()) s.model = *name;
    if (payload.cost && payload.cost->totalCostUSD && std::isfinite(*payload.cost->totalCostUSD)) {
        s.statuslineCost = std::max(s.statuslineCost, *payload.cost->totalCostUSD);
    }
    costRose(session, at, s.model);
}

void UsageLedger::noteQuota(const Quota& quota, double at) {
    QuotaSample sample{.at = at};
    if (quota.fiveHour) {
        sample.fiveHour = quota.fiveHour->pct;
        sample.fiveHourResetsAt = quota.fiveHour->resetsAt;
    }
    if (quota.sevenDay) {
        sample.sevenDay = quota.sevenDay->pct;
        sample.sevenDayResetsAt = quota.sevenDay->resetsAt;
    }
    if (lastSample_) {
        const bool reset = sample.fiveHourResetsAt != lastSample_->fiveHourResetsAt ||
                           sample.sevenDayResetsAt != lastSample_->sevenDayResetsAt;
        if (samePercents(sample, *lastSample_) && !reset) return;
        if (!reset && at - lastSample_->at < kQuotaSampleEvery && at >= lastSample_->at) return;
    }
    lastSample_ = sample;
    batch_.quota.push_back(sample);
}

UsageBatch UsageLedger::takeBatch(double now) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        Tracked& session = it->second;
        if (session.changed) {
            batch_.sessions.push_back(session.summary);
            session.changed = false;
        }
        it = now - session.summary.lastSeen > kForgetAfter ? sessions_.erase(it) : std::next(it);
    }
    UsageBatch taken = std::move(batch_);
    batch_ = UsageBatch();
    return taken;
}

}  // namespace corvane
