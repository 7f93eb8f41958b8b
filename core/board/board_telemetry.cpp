// Telemetry that feeds existing sessions: OTLP token and cost counters, and
// the cost that the status line reports.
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
        t.costUSD = roundToDecimals(total, 6);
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
    Session& session = it->second;
    Tokens t = *session.tokens;
    const std::int64_t out = *t.sessionOut;

    std::optional<BurnSample> prev;
    if (auto p = otelBurnPrev_.find(id); p != otelBurnPrev_.end()) prev = p->second;
    otelBurnPrev_[id] = BurnSample{.out = out, .at = rx};
    if (!prev || !(rx > prev->at)) return;

    const std::int64_t produced = saturatingSub(out, prev->out);
    const double minutes = (rx - prev->at) / 60;
    if (produced < 0 || !(minutes > 0)) {
        t.burnPerMin.reset();  // the counter went back: no rate until it climbs again
    } else {
        recordBurn(t, rx, smoothedBurn(t.burnPerMin, static_cast<double>(produced) / minutes));
    }
    session.tokens = t;
}

bool Board::applyStatuslineCost(const std::string& id, double cost) {
    if (auto totals = otelTotals_.find(id); totals != otelTotals_.end() && totals->second.contains(std::string(kCostSeries))) {
        return false;  // OTLP reports this session's cost; it wins
    }
    auto it = sessions_.find(id);
    if (it == sessions_.end() || !std::isfinite(cost)) return false;
    const double rounded = roundToDecimals(cost, 6);
    Tokens t = it->second.tokens.value_or(Tokens{});
    if (!(rounded > t.costUSD.value_or(0))) return false;  // a cost never goes down
    t.costUSD = rounded;
    it->second.tokens = t;
    return true;
}

}  // namespace corvane
