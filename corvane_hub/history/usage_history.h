// The usage history as the hub state keeps it: the ledger that rolls up what
// arrives, and its file, written off the hot path. What arrives only goes
// into the ledger; the first change after a write asks for a wake-up
// kWriteEvery later (the hub's alarm, on its strand), which writes the whole
// batch in one transaction. A file that cannot be opened or written leaves
// the hub as it is: the history is degraded (logged once per streak, /healthz
// says so) and the rows of the batches it could not take are lost.
//
// Not thread-safe: called on the hub's strand, like the hub state.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/assessment/budget_rail.h"
#include "core/quota/quota.h"
#include "core/usage/budget.h"
#include "core/usage/usage_ledger.h"
#include "core/usage/usage_report.h"
#include "corvane_hub/base/failure_streak.h"
#include "corvane_hub/base/logger.h"
#include "corvane_hub/history/usage_store.h"

namespace corvane {

// What a read of the history asks for. Days are local ("2026-01-05").
struct UsageQuery {
    std::optional<std::string> from;  // the first day; with no `to`, up to today
    std::optional<std::string> to;    // the last day, included
    std::optional<int> days;          // the last N days up to today, instead
    std::optional<std::string> period;  // "week" (since Monday) or "month" (since the 1st), instead
    UsageGrouping by = UsageGrouping::project;
    bool quota = false;  // the last seven days' quota samples too
};

class UsageHistory {
public:
    using WakeUp = std::function<void(double at)>;
    // A change waits at most this long for its write (seconds): what a kill -9 can lose.
    static constexpr double kWriteEvery = 5;
    // Days kept in the file.
    static constexpr int kKeepDays = 400;
    // The longest span one read covers.
    static constexpr int kMostDays = 400;

    // Without a file until open(); `dayOf` files times under local days.
    explicit UsageHistory(UsageLedger::DayOf dayOf);

    // Opens the file and gives the ledger the sessions of the last two days.
    // A failure is logged and leaves the history degraded.
    void open(const std::filesystem::path& file, double now);
    void setLogger(Logger log) { log_ = std::move(log); }
    void setWakeUp(WakeUp wakeUp) { wakeUp_ = std::move(wakeUp); }
    void setBudgets(std::vector<Budget> budgets) { budgets_ = std::move(budgets); }

    void noteHook(const HookEvent& event, double now);
    void noteOTLP(const std::vector<OTLPPoint>& points, double now);
    void noteStatusline(const StatuslinePayload& payload, const std::optional<Quota>& quota, double now);

    // The alarm's ring, and the last write at stop: writes what is pending.
    void write(double now);

    // The report asked for as JSON, written first so it holds every change;
    // none, with why, when there is no file to read.
    struct Read {
        std::optional<std::string> body;
        std::string failure;
    };
    Read report(const UsageQuery& query, const std::optional<Quota>& quota, double now);

    // Budgets whose spending reached a new level (80 or 100 %) since the last
    // call; each crossing is told once per period and level.
    std::vector<BudgetStanding> budgetsCrossed(double now);
    // Every budget's standing now.
    std::vector<BudgetStanding> budgetStandings(double now);
    // The same as the rail takes them, each with its period and when it ends.
    std::vector<BudgetFact> budgetFacts(double now);
    bool hasBudgets() const { return !budgets_.empty(); }

    bool degraded() const { return degraded_; }
    bool opened() const { return store_.has_value(); }

private:
    void changed(double now);

    UsageLedger::DayOf dayOf_;
    UsageLedger ledger_;
    std::optional<UsageStore> store_;
    bool degraded_ = false;
    FailureStreak writes_;
    Logger log_;
    WakeUp wakeUp_;
    std::optional<double> wakeAt_;
    std::vector<Budget> budgets_;
    // The levels already told: "day|2026-01-05|shop-api" → 80 or 100.
    std::map<std::string, int> told_;
};

}  // namespace corvane
