// The usage ledger: what arrives from the agent (hooks, OTLP points, the status
// line, the quota) rolled up into rows per local day, project and model, and
// the sessions' summaries, collected until the next write takes them.
//
// A session's cost is what the board shows, the larger of the status line's
// total and the exporter's sum; each rise of it is counted once, in the row of
// the day it arrived and the model that caused it. Tokens come from the
// exporter alone. Pure: every call takes the time, and the day a time falls on
// comes from `dayOf` (the user's time zone lives outside the core).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/board/otlp.h"
#include "core/records/hook_event.h"
#include "core/quota/quota.h"
#include "core/usage/usage_cell.h"

namespace corvane {

class UsageLedger {
public:
    // The local day ("2026-01-05") a time in seconds since 1970 falls on.
    using DayOf = std::function<std::string(double)>;
    // The quota is sampled at most this often, and whenever a window resets.
    static constexpr double kQuotaSampleEvery = 300;
    // A session unseen this long is forgotten (its summary stays in the store).
    static constexpr double kForgetAfter = 2 * 86400;

    explicit UsageLedger(DayOf dayOf);

    // Sessions the store remembers, so that a restart neither counts their
    // cost again nor counts them twice in today's row.
    void restore(const std::vector<SessionSummary>& sessions);

    void noteHook(const HookEvent& event, double at);
    void noteOTLP(const OTLPPoint& point, double at);
    void noteStatusline(const StatuslinePayload& payload, double at);
    void noteQuota(const Quota& quota, double at);

    bool pending() const { return !batch_.empty(); }
    // What changed since the last call; forgets sessions unseen for kForgetAfter.
    UsageBatch takeBatch(double now);
    // The rows not yet taken, for a read that must see them.
    const UsageBatch& peek() const { return batch_; }

private:
    struct Tracked {
        SessionSummary summary;
        std::string countedDay;                                // the day `counted` is for
        std::set<std::pair<std::string, std::string>> counted;  // (project, model) counted that day
        std::optional<double> waitingSince;
        std::map<std::string, double> cumulative;  // a cumulative series' last total
        bool restored = false;
        bool changed = false;
    };

    Tracked& tracked(const std::string& id, double at);
    // The row the session's work at `at` goes to, counting the session in it once.
    UsageFigures& rowFor(Tracked& session, double at, const std::string& model);
    // The session's cost is now the larger of its two sources: its rise goes to `model`'s row.
    void costRose(Tracked& session, double at, const std::string& model);
    // A wait on the user's answer ended at `at`: its seconds go to the days it spanned.
    void waitEnded(Tracked& session, double at);
    // The first time on another day than `from`'s, to the second, before `to`.
    double nextDayStart(double from, double to) const;

    DayOf dayOf_;
    std::map<std::string, Tracked> sessions_;
    UsageBatch batch_;
    std::optional<QuotaSample> lastSample_;
};

}  // namespace corvane
