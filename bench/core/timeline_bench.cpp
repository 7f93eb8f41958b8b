// What keeping the sessions' timelines costs: the heap a day of 50 busy
// sessions takes (the bound is 20 MiB), and one hook applied to the board with
// and without the timeline beside it, at 50 sessions (the bound is 5 % more).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>

#include "core/board/board.h"
#include "core/timeline/timeline.h"

namespace corvane {
namespace {

constexpr double kStart = 1767607200.0;
constexpr int kSessions = 50;

// One busy turn as native bodies: a prompt, eight calls (one failing, one
// asking permission first), Stop. `n` keeps the call ids apart.
std::vector<HookEvent> busyTurn(const std::string& session, std::int64_t n) {
    std::vector<HookEvent> turn;
    auto event = [&](const char* name) {
        HookEvent e{.sessionID = session, .hookEventName = name, .cwd = "/home/dev/" + session.substr(0, 12)};
        turn.push_back(e);
        return &turn.back();
    };
    event("UserPromptSubmit");
    const char* tools[] = {"Read", "Grep", "Edit", "Bash", "Read", "Edit", "Bash", "Glob"};
    for (int call = 0; call < 8; ++call) {
        const std::string id = "toolu_" + std::to_string(n) + "_" + std::to_string(call);
        Json input = call % 4 == 3 ? Json{{"command", "npm test -- --runInBand checkout"}}
                                   : Json{{"file_path", "/home/dev/shop-api/src/checkout/session_store.ts"}};
        auto* pre = event("PreToolUse");
        pre->toolName = tools[call];
        pre->toolUseID = id;
        pre->toolInput = input;
        if (call == 3) {
            auto* ask = event("PermissionRequest");
            ask->toolName = tools[call];
            ask->toolInput = input;
        }
        auto* post = event(call == 6 ? "PostToolUseFailure" : "PostToolUse");
        post->toolName = tools[call];
        post->toolUseID = id;
        post->toolInput = input;
        if (call == 6) post->error = "Command failed with exit code 1\nFAIL src/checkout.test.ts";
    }
    event("Stop");
    return turn;
}

std::string sessionID(int i) { return "5e55a0" + std::to_string(10 + i) + "-5b1d-4e8a-9c0f-2d6b8e4a1c37"; }

std::size_t heapInUse() { return mallinfo2().uordblks; }

// A day: each session runs a busy turn every three minutes, events a second apart.
void BM_DayOfFiftyBusySessions(benchmark::State& state) {
    for (auto _ : state) {
        Board board;
        auto timeline = std::make_unique<Timeline>();
        std::int64_t n = 0;
        for (double turnAt = kStart; turnAt < kStart + 86400; turnAt += 180) {
            for (int s = 0; s < kSessions; ++s) {
                double at = turnAt + s;
                for (auto& event : busyTurn(sessionID(s), ++n)) {
                    event.rx = (at += 1);
                    timeline->applyHook(event, board.applyHook(event, at), at);
                }
            }
        }
        const std::size_t items = timeline->itemCount();
        const std::size_t before = heapInUse();
        timeline.reset();
        const double mebibytes = static_cast<double>(before - heapInUse()) / (1024.0 * 1024.0);
        state.counters["items"] = static_cast<double>(items);
        state.counters["timelineMiB"] = mebibytes;
        state.counters["events"] = static_cast<double>(n) * 27;
        if (mebibytes > 20) state.SkipWithError("a day of 50 busy sessions takes more than 20 MiB of timeline");
    }
}
BENCHMARK(BM_DayOfFiftyBusySessions)->Unit(benchmark::kSecond)->Iterations(1);

// One hook, cycling through busy turns of 50 sessions: the board alone
// (range 0) or the board and the timeline (range 1).
void BM_IngestAtFiftySessions(benchmark::State& state) {
    const bool keepTimeline = state.range(0) == 1;
    std::vector<std::vector<HookEvent>> turns;
    for (int s = 0; s < kSessions; ++s) turns.push_back(busyTurn(sessionID(s), s));
    Board board;
    Timeline timeline;
    double at = kStart;
    std::size_t step = 0;
    for (auto _ : state) {
        const std::size_t session = step % kSessions;
        const auto& turn = turns[session];
        HookEvent event = turn[(step / kSessions) % turn.size()];
        event.rx = (at += 0.01);
        BoardChange change = board.applyHook(event, at);
        if (keepTimeline) timeline.applyHook(event, change, at);
        benchmark::DoNotOptimize(change);
        ++step;
    }
    state.counters["items"] = static_cast<double>(timeline.itemCount());
}
BENCHMARK(BM_IngestAtFiftySessions)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
