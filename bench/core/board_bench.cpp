// Cost of applying one hook event and of the per-snapshot board reads, by board size.
#include <benchmark/benchmark.h>

#include "core/board/board.h"

namespace corvane {
namespace {

constexpr double kNow = 1767607200.0;

// A board of `n` sessions in a mix of states, with tools and tokens like live ones.
Board makeBoard(int n) {
    Board board;
    static const char* kEvents[] = {"UserPromptSubmit", "PostToolUse", "Notification", "Stop"};
    for (int i = 0; i < n; ++i) {
        HookEvent e{.sessionID = "session-" + std::to_string(i) + "-0000",
                    .hookEventName = kEvents[i % 4],
                    .cwd = "/work/project-" + std::to_string(i % 37),
                    .model = "claude-opus-5",
                    .tools = Tools{.calls = 10 + i % 7, .errors = i % 3},
                    .rx = kNow - i,
                    .tokens = HookEvent::HookTokens{.sessionIn = 1000, .sessionOut = 500 + i, .ctx = 90000}};
        board.apply(e, kNow);
    }
    return board;
}

void BM_BoardApply(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Board board = makeBoard(n);
    HookEvent e{.hookEventName = "PostToolUse",
                .cwd = "/work/project-1",
                .activity = "Running the test suite",
                .tools = Tools{.calls = 20, .errors = 1},
                .tokens = HookEvent::HookTokens{.sessionIn = 1000, .sessionOut = 900, .ctx = 95000}};
    std::int64_t i = 0;
    for (auto _ : state) {
        e.sessionID = "session-" + std::to_string(i % n) + "-0000";
        e.rx = kNow + static_cast<double>(i);
        e.tokens->sessionOut = 900 + i;
        benchmark::DoNotOptimize(board.apply(e, kNow));
        ++i;
    }
}
BENCHMARK(BM_BoardApply)->Arg(10)->Arg(100)->Arg(1000);

void BM_VisibleSessionsAndTotals(benchmark::State& state) {
    Board board = makeBoard(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(board.visibleSessions());
        benchmark::DoNotOptimize(board.totals());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_VisibleSessionsAndTotals)->Arg(10)->Arg(100)->Arg(1000)->Complexity();

}  // namespace
}  // namespace corvane
