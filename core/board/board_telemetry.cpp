// Telemetry that feeds existing sessions: OTLP token and cost counters, the
// cost that the status line reports, the burn rate both token sources share,
// and what a checkpoint keeps of them.
#include <algorithm>
#include <cmath>

#include "core/board/board.h"
#include "core/board/burn_rate.h"
#include "core/text/iso_time.h"
#include "core/text/numbers.h"

namespace corvane {
namespace {

constexpr std::string_view kCostSeries = "claude_code.cost.usage|";

// The token types the agent reports. Any other would open a series of its
// own per session, so a sender could grow the board without bound.
bool isReadSeries(const OTLPPoint& point) {
    if (point.metric == kCostMetric) return true;
    return point.metric == kTokenMetric &&
           (point.tokenType == "input" || point.tokenType == "output" || point.tokenType == "cacheRead" ||
            point.tokenType == "cacheCreation");
}

std::string seriesKey(const OTLPPoint& point) { return point.metric + "|" + point.tokenType; }

// Running totals never hold a non-finite value: a delta that would overflow
// clamps, and a non-finite point value is ignored.
double nextTotal(double old, const OTLPPoint& point) {
    if (!std::isfinite(point.value)) return old;
    if (point.delta) return finiteSum(old, point.value);
    return std::max(old, point.value);  // a cumulative series never falls
}

}  // namespace

bool Board::applyOTLP(const OTLPPoint& point, double rx, double now) {
    if (!isReadSeries(point)) return false;
    auto it = sessions_.find(point.sessionID);
    if (it == sessions_.end()) return false;
    Session& session = it->second;

    const std::string stamp = isoTimeText(rx > 0 ? rx : now);
    if (session.state == SessionState::gone) {
        session.state = SessionState::idle;
        session.since = stamp;
        session.note = backAfterNote();
        orderChanged();
    }
    session.updated = stamp;
    noteAge(point.sessionID, session);

    auto& series = otelTotals_[point.sessionID];
    double& total = series[seriesKey(point)];
    total = nextTotal(total, point);

    Tokens t = session.tokens.value_or(Tokens{});
    if (point.metric == kCostMetric) {
        t.costUSD = costOf(point.sessionID);
    } else if (point.tokenType == "input") {
        t.sessionIn = truncClampToInt64(total);
    } else if (point.tokenType == "output") {
        t.sessionOut = truncClampToInt64(total);
    } else if (point.tokenType == "cacheRead") {
        t.cacheRead = truncClampToInt64(total);
    }
    t.partial.reset();
    session.tokens = t;
    return true;
}

void Board::finishOTLPBurn(const std::string& id, double rx) {
    auto it = sessions_.find(id);
    if (it == sessions_.end() || !it->second.tokens || !it->second.tokens->sessionOut) return;
    addBurnReading(id, it->second, rx, *it->second.tokens->sessionOut, BurnSource::otlp);
}

bool Board::applyStatuslineCost(const std::string& id, double cost) {
    auto it = sessions_.find(id);
    if (it == sessions_.end() || !std::isfinite(cost) || !(cost > 0)) return false;
    double& kept = statuslineCost_[id];
    kept = std::max(kept, cost);
    Tokens t = it->second.tokens.value_or(Tokens{});
    const std::optional<double> next = costOf(id);
    if (t.costUSD == next) return false;
    t.costUSD = next;
    it->second.tokens = t;
    noteTokensChanged(id);
    return true;
}

std::optional<double> Board::costOf(const std::string& id) const {
    std::optional<double> cost;
    if (auto kept = statuslineCost_.find(id); kept != statuslineCost_.end()) cost = kept->second;
    if (auto totals = otelTotals_.find(id); totals != otelTotals_.end()) {
        if (auto otlp = totals->second.find(std::string(kCostSeries)); otlp != totals->second.end()) {
            cost = std::max(cost.value_or(otlp->second), otlp->second);
        }
    }
    if (cost) cost = roundToDecimals(*cost, 6);
    return cost;
}

void Board::addBurnReading(const std::string& id, Session& session, double at, std::int64_t reading,
                           BurnSource source) {
    BurnWindow& window = burns_[id];
    if (!session.tokens) session.tokens.emplace();
    Tokens& t = *session.tokens;
    // The boundaries passed so far are told by the readings before this one.
    bool changed = fillBurnHistory(t, window, at);
    window.add(at, reading, source);
    const std::optional<std::int64_t> rate = window.perMinuteAt(at);
    if (rate) {
        addBurnPoint(t, at, *rate);
        changed = true;
    }
    if (rate != t.burnPerMin) {
        t.burnPerMin = rate;
        changed = true;
    }
    burning_.insert(id);
    if (changed) noteTokensChanged(id);
}

void Board::refreshBurnRates(double now) {
    // Once a second: a rate changes little within one, and a board of a
    // thousand burning sessions pays for it once however many builds come.
    // Worked out at the second's start, so when a build comes does not matter.
    const double second = std::floor(now);
    if (second == burnsRefreshedAt_) return;
    burnsRefreshedAt_ = second;
    for (auto it = burning_.begin(); it != burning_.end();) {
        auto window = burns_.find(*it);
        auto session = sessions_.find(*it);
        if (window == burns_.end() || session == sessions_.end()) {
            it = burning_.erase(it);
            continue;
        }
        Session& s = session->second;
        if (!s.tokens) s.tokens.emplace();
        bool changed = fillBurnHistory(*s.tokens, window->second, second);
        const std::optional<std::int64_t> rate = window->second.perMinuteAt(second);
        if (rate != s.tokens->burnPerMin) {
            s.tokens->burnPerMin = rate;
            changed = true;
        }
        if (changed) noteTokensChanged(*it);
        it = window->second.settledAt(second) ? burning_.erase(it) : std::next(it);
    }
}

std::optional<double> Board::nextBurnChangeAt(double now) const {
    if (burning_.empty()) return std::nullopt;
    return (std::floor(now / 10) + 1) * 10;
}

void Board::noteTokensChanged(const std::string& id) {
    auto noted = noted_.find(id);
    if (noted == noted_.end()) {
        ++revision_;
        return;
    }
    noted->second.revision = ++revision_;
    refreshVisible(id, noted->second);
}

std::vector<SessionTelemetry> Board::telemetry() const {
    std::vector<SessionTelemetry> saved;
    for (const auto& [id, session] : sessions_) {
        auto totals = otelTotals_.find(id);
        auto cost = statuslineCost_.find(id);
        auto burn = burns_.find(id);
        if (totals == otelTotals_.end() && cost == statuslineCost_.end() && burn == burns_.end()) continue;
        SessionTelemetry entry{.session = session};
        if (totals != otelTotals_.end()) entry.otelTotals = totals->second;
        if (cost != statuslineCost_.end()) entry.statuslineCost = cost->second;
        if (burn != burns_.end()) entry.burn = burn->second;
        saved.push_back(std::move(entry));
    }
    return saved;
}

void Board::restoreTelemetry(SessionTelemetry saved) {
    const std::string id = saved.session.id;
    const bool isNew = !sessions_.contains(id);
    if (isNew && sessions_.size() >= limits_.maxSessions) makeRoomForOneMore();
    if (saved.otelTotals.empty()) {
        otelTotals_.erase(id);
    } else {
        otelTotals_[id] = std::move(saved.otelTotals);
    }
    if (saved.statuslineCost) {
        statuslineCost_[id] = *saved.statuslineCost;
    } else {
        statuslineCost_.erase(id);
    }
    if (saved.burn) {
        burns_[id] = std::move(*saved.burn);
        burning_.insert(id);
    } else {
        burns_.erase(id);
    }
    Session& session = sessions_[id];
    session = std::move(saved.session);
    // Copies handed out carry these; the board's own records never do.
    session.health.reset();
    session.failStreak.reset();
    noteAge(id, session);
    orderChanged();
}

}  // namespace corvane
