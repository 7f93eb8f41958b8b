// Cost of one broadcast's assessment: build(now) plus encoded(), on boards of
// 10, 100 and 1000 sessions with a busy alert rail and a full quota history.
#include <array>
#include <string>

#include <benchmark/benchmark.h>

#include "core/assessment/snapshot_builder.h"
#include "core/text/iso_time.h"

namespace corvane {
namespace {

constexpr double kNow = 1767621900;  // 2026-01-05T14:05:00Z

// A session as a busy fleet shows it: full burn history, tools, model and note.
Session fleetSession(int i) {
    const std::string id = "session-" + std::to_string(i);
    Session s(id, "project-" + std::to_string(i % 37) + " " + id.substr(0, 8), SessionState::working);
    s.note = "running tests for the payments service";
    s.model = "claude-opus-5";
    double sinceAgo = 300;
    double updatedAgo = 20;
    switch (i % 10) {
        case 0:  // blocked long: two alerts and an alert-level candidate
            s.state = SessionState::blocked;
            s.blockDetail = "Bash: terraform plan";
            sinceAgo = updatedAgo = 900;
            break;
        case 1:  // idle long
            s.state = SessionState::idle;
            sinceAgo = updatedAgo = 2400;
            break;
        case 2:  // claims working but silent
            updatedAgo = 400;
            break;
        default:
            break;
    }
    s.since = isoTimeText(kNow - sinceAgo);
    s.updated = isoTimeText(kNow - updatedAgo);
    Tokens t;
    t.sessionIn = 120000 + i;
    t.sessionOut = 45000 + i;
    t.cacheRead = 80000;
    t.burnPerMin = 1500;
    t.ctx = 90000;
    t.costUSD = 1.234567;
    std::vector<std::array<double, 2>> hist;
    for (int k = 0; k < static_cast<int>(kMaxBurnHistory); ++k) hist.push_back({kNow - 60.0 * (45 - k), 1400.0 + k});
    t.hist = std::move(hist);
    s.tokens = std::move(t);
    s.tools = Tools{.calls = 200 + i, .errors = 3};
    return s;
}

Quota fullQuota() {
    Quota q{.fiveHour = QuotaWindow{.pct = 64, .resetsAt = kNow + 5400},
            .sevenDay = QuotaWindow{.pct = 41, .resetsAt = kNow + 200000},
            .at = kNow};
    std::vector<QuotaRow> hist;
    for (std::size_t k = 0; k < kMaxQuotaHistory; ++k) {
        const double ago = 30.0 * static_cast<double>(kMaxQuotaHistory - 1 - k);
        hist.push_back({kNow - ago, 64 - ago / 3600, 41 - ago / 36000});
    }
    q.hist = std::move(hist);
    return q;
}

// A builder whose rail is already full, with one session that flips between
// blocked and working on every build, so each build raises fresh alerts and
// words a fresh verdict (the situation changes, as on a real broadcast).
struct BusyFleet {
    explicit BusyFleet(int sessions) : builder(Board(), HubConfig(), "3.2.0") {
        for (int i = 0; i < sessions; ++i) builder.board().setForTesting(fleetSession(i));
        builder.setQuota(fullQuota());
        builder.setLastEventAt(kNow - 5);
        for (int i = 0; i < 60; ++i) flipAndBuild();
    }

    Snapshot flipAndBuild() {
        Session flapper("flapper-0001", "flapper flapper-", blocked ? SessionState::working : SessionState::blocked);
        blocked = !blocked;
        flapper.since = isoTimeText(now - (blocked ? 700 : 0));
        flapper.updated = flapper.since;
        builder.board().setForTesting(flapper);
        now += 0.5;
        return builder.build(now);
    }

    SnapshotBuilder builder;
    double now = kNow;
    bool blocked = false;
};

void reportCounters(benchmark::State& state, double bytes, std::size_t alerts) {
    state.counters["bytes_per_snapshot"] = bytes;
    state.counters["alerts_on_rail"] = static_cast<double>(alerts);
    state.counters["builds_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

void BM_BuildAndEncode(benchmark::State& state) {
    BusyFleet fleet(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = fleet.flipAndBuild().encoded();
        bytes = text ? text->size() : 0;
        benchmark::DoNotOptimize(text);
    }
    reportCounters(state, static_cast<double>(bytes), fleet.builder.alertEngine().alerts().size());
}

// The two halves on their own, to show where the time goes.
void BM_BuildOnly(benchmark::State& state) {
    BusyFleet fleet(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(fleet.flipAndBuild());
}

void BM_EncodeOnly(benchmark::State& state) {
    BusyFleet fleet(static_cast<int>(state.range(0)));
    const Snapshot snapshot = fleet.flipAndBuild();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = snapshot.encoded();
        bytes = text ? text->size() : 0;
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes_per_snapshot"] = static_cast<double>(bytes);
}

BENCHMARK(BM_BuildAndEncode)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildOnly)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeOnly)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
