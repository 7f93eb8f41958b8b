// In-process costs of the hub state: replaying a 10 MB journal at start, one
// hook with its broadcast on a board of 50 sessions, hooks on a board of 100
// and 1,000 sessions without screens, also while each evicts one, and the
// clock's samples of a quiet board of 50 and 1,000 sessions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "corvane_hub/hub/hub_state.h"

namespace corvane {
namespace {

constexpr std::size_t kJournalBytes = 10'000'000;

std::string hookLine(int session, int sequence, double rx) {
    const char* events[] = {"UserPromptSubmit", "PreToolUse", "PostToolUse", "Notification", "Stop"};
    char line[320];
    std::snprintf(line, sizeof line,
                  R"({"session_id":"bench-%d","hook_event_name":"%s","cwd":"/work/project-%d",)"
                  R"("model":"claude-opus-5","tools":{"calls":%d,"errors":0},"_rx":%.6f})",
                  session, events[sequence % 5], session, sequence, rx);
    return line;
}

double wallClock() { return static_cast<double>(std::time(nullptr)); }

void ReplayTenMegabyteJournal(benchmark::State& state) {
    auto file = std::filesystem::temp_directory_path() / "corvane-bench-events.jsonl";
    {
        std::ofstream out(file, std::ios::binary);
        double now = wallClock();
        std::size_t written = 0;
        for (int i = 0; written < kJournalBytes; ++i) {
            std::string line = hookLine(i % 200, i, now - 1800.0 + 1800.0 * written / kJournalBytes) + "\n";
            out << line;
            written += line.size();
        }
    }
    for (auto _ : state) {
        HubState hub(HubConfig(), "t", wallClock, std::nullopt);
        hub.replayEventLog(EventLog(file));
        benchmark::DoNotOptimize(hub.visibleSessionCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kJournalBytes));
    std::filesystem::remove(file);
}
BENCHMARK(ReplayTenMegabyteJournal)->Unit(benchmark::kMillisecond);

void HookWithBroadcastToTwoScreens(benchmark::State& state) {
    HubState hub(HubConfig(), "t", wallClock, std::nullopt);
    for (int i = 0; i < 50; ++i) {
        hub.applyHook(HookEvent{.sessionID = "bench-" + std::to_string(i), .hookEventName = "UserPromptSubmit",
                                .cwd = "/work/project-" + std::to_string(i)},
                      std::nullopt);
    }
    auto first = hub.subscribe("a");
    auto second = hub.subscribe("b");
    int sequence = 0;
    for (auto _ : state) {
        ++sequence;
        hub.applyHook(HookEvent{.sessionID = "bench-" + std::to_string(sequence % 50), .hookEventName = "PostToolUse",
                                .tools = Tools{.calls = sequence, .errors = 0}},
                      std::nullopt);
        while (first->take()) {
        }
        while (second->take()) {
        }
    }
}
BENCHMARK(HookWithBroadcastToTwoScreens)->Unit(benchmark::kMicrosecond);

HookEvent toolUse(const std::string& session, int sequence) {
    return HookEvent{.sessionID = session, .hookEventName = "PostToolUse", .cwd = "/work/" + session,
                     .tools = Tools{.calls = sequence, .errors = 0}};
}

// Hooks in turn over a board of N sessions, no screen: what the board's size
// costs ingest by itself. Reported as posts per second.
void HookOnABoardOf(benchmark::State& state) {
    const auto sessions = static_cast<int>(state.range(0));
    HubState hub(HubConfig(), "t", wallClock, std::nullopt);
    for (int i = 0; i < sessions; ++i) hub.applyHook(toolUse("bench-" + std::to_string(i), 0), std::nullopt);
    int sequence = 0;
    for (auto _ : state) {
        ++sequence;
        hub.applyHook(toolUse("bench-" + std::to_string(sequence % sessions), sequence), std::nullopt);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HookOnABoardOf)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Every hook from a new session on a full board (1,000): each one evicts the
// session silent longest.
void HookEvictingFromAFullBoard(benchmark::State& state) {
    HubState hub(HubConfig(), "t", wallClock, std::nullopt);
    const int full = static_cast<int>(BoardLimits().maxSessions);
    for (int i = 0; i < full; ++i) hub.applyHook(toolUse("bench-" + std::to_string(i), 0), std::nullopt);
    int sequence = full;
    for (auto _ : state) {
        ++sequence;
        hub.applyHook(toolUse("bench-" + std::to_string(sequence), sequence), std::nullopt);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HookEvictingFromAFullBoard)->Unit(benchmark::kMicrosecond);

// A permission prompt of session `id`'s call `call`.
void askPermission(HubState& hub, const std::string& id, int call) {
    const std::string callId = "toolu_" + id + "_" + std::to_string(call);
    for (const char* name : {"PreToolUse", "PermissionRequest"}) {
        hub.applyHook(HookEvent{.sessionID = id, .hookEventName = name, .toolName = "Bash", .toolUseID = callId},
                      std::nullopt);
    }
}

// The clock's samples of a board where nothing arrives: a tenth of the
// sessions blocked, asked again every 90 s so that their captions count
// seconds (the busiest case: a sample every 5 s), the rest working or idle,
// one screen taking every frame. Each iteration rings the next sample the hub
// asks for on a fake clock; "core_percent" is the processor time the samples
// take per second of board time, as a share of one core. The prompts asked
// again are not timed.
void ClockSamplesOfAQuietBoardOf(benchmark::State& state) {
    const auto sessions = static_cast<int>(state.range(0));
    double now = 1767600000.0;
    std::optional<double> asked;
    HubState hub(HubConfig(), "t", [&] { return now; }, std::nullopt);
    hub.setSampleWakeUp([&](double at) { asked = at; });
    auto id = [](int i) { return "bench-" + std::to_string(i); };
    for (int i = 0; i < sessions; ++i) {
        hub.applyHook(HookEvent{.sessionID = id(i), .hookEventName = "UserPromptSubmit", .cwd = "/work/" + id(i)},
                      std::nullopt);
        if (i % 10 == 0) {
            askPermission(hub, id(i), 0);
        } else if (i % 3 == 0) {
            hub.applyHook(HookEvent{.sessionID = id(i), .hookEventName = "Stop"}, std::nullopt);
        }
    }
    auto screen = hub.subscribe("a");
    const double start = now;
    double askedAgainAt = now;
    int round = 0;
    double busy = 0;
    for (auto _ : state) {
        if (!asked) {
            state.SkipWithError("the quiet board asked for no sample");
            break;
        }
        now = *asked;
        asked.reset();
        if (now - askedAgainAt >= 90) {
            state.PauseTiming();
            ++round;
            for (int i = 0; i < sessions; i += 10) {
                const std::string answered = "toolu_" + id(i) + "_" + std::to_string(round - 1);
                hub.applyHook(HookEvent{.sessionID = id(i), .hookEventName = "PostToolUse", .toolName = "Bash",
                                        .toolUseID = answered},
                              std::nullopt);
                askPermission(hub, id(i), round);
            }
            askedAgainAt = now;
            while (screen->take()) {
            }
            asked = hub.sampleWakeAt();  // still to ring: the ask stands
            state.ResumeTiming();
            continue;
        }
        const auto before = std::chrono::steady_clock::now();
        hub.sampleClock();
        while (screen->take()) {
        }
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    }
    const double boardSeconds = now - start;
    if (boardSeconds <= 0) return;
    state.counters["samples_per_minute"] = 60.0 * static_cast<double>(state.iterations()) / boardSeconds;
    state.counters["core_percent"] = 100.0 * busy / boardSeconds;
}
BENCHMARK(ClockSamplesOfAQuietBoardOf)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
