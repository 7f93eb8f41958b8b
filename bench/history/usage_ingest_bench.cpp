// What the usage history's file adds to ingest: the same mix of hooks, status
// lines (with the quota) and exporter points from 50 sessions, through the hub
// state, with the history's file open (its batches written whenever the
// history asks, as the alarm would) and without one (the roll-up alone). The
// clock moves 20 ms an event: 50 events a second, 250 to a batch. Compare the
// two CPU times per event.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "corvane_hub/hub/hub_state.h"

namespace corvane {
namespace {

constexpr int kSessions = 50;
constexpr double kStart = 1767600000.0;
constexpr double kEventGap = 0.02;

std::string sessionId(int n) { return "5e55" + std::to_string(1000 + n) + "-0000-4000-8000-000000000000"; }

StatuslinePayload statusline(int session, int sequence, double now) {
    StatuslinePayload payload;
    payload.sessionID = sessionId(session);
    payload.cost = StatuslinePayload::Cost{.totalCostUSD = 0.01 * sequence};
    payload.model = StatuslinePayload::Model{.id = "claude-opus-4-1", .displayName = "Opus 4.1"};
    payload.projectDir = "/home/dev/project-" + std::to_string(session % 12);
    const double resetsAt = std::floor(now / 18000) * 18000 + 18000;
    payload.rateLimits = StatuslinePayload::RateLimits{
        .fiveHour = StatuslinePayload::Window{.usedPercentage = std::fmod((now - kStart) / 200, 100), .resetsAt = resetsAt},
        .sevenDay = StatuslinePayload::Window{.usedPercentage = 30, .resetsAt = kStart + 500000}};
    return payload;
}

HookEvent hook(int session, int sequence) {
    const char* names[] = {"UserPromptSubmit", "PreToolUse", "PostToolUse", "PreToolUse", "PostToolUseFailure", "Stop"};
    HookEvent event{.sessionID = sessionId(session), .hookEventName = names[sequence % 6],
                    .cwd = "/home/dev/project-" + std::to_string(session % 12)};
    if (sequence % 6 != 0 && sequence % 6 != 5) {
        event.toolName = "Bash";
        event.toolUseID = "call-" + std::to_string(sequence / 6);
    }
    return event;
}

void IngestFiftySessions(benchmark::State& state) {
    const bool withFile = state.range(0) == 1;
    const auto file = std::filesystem::temp_directory_path() / ("corvane-usage-bench-" + std::to_string(::getpid()) + ".sqlite3");
    double now = kStart;
    std::optional<double> writeAt;
    HubState hub(HubConfig(), "t", [&now] { return now; }, std::nullopt);
    hub.usage().setWakeUp([&writeAt](double at) { writeAt = at; });
    if (withFile) hub.usage().open(file, now);
    std::int64_t events = 0;
    for (auto _ : state) {
        now += kEventGap;
        const int session = static_cast<int>(events % kSessions);
        const int sequence = static_cast<int>(events / kSessions);
        switch (events % 4) {
            case 0:
            case 1: hub.applyHook(hook(session, sequence * 2 + static_cast<int>(events % 4)), std::nullopt); break;
            case 2: hub.applyStatusline(statusline(session, sequence, now)); break;
            default:
                hub.applyMetrics({OTLPPoint{.sessionID = sessionId(session), .metric = std::string(kTokenMetric),
                                            .tokenType = "output", .value = 120, .delta = true, .model = "claude-opus-4-1"},
                                  OTLPPoint{.sessionID = sessionId(session), .metric = std::string(kCostMetric),
                                            .value = 0.004, .delta = true, .model = "claude-opus-4-1"}});
        }
        ++events;
        if (writeAt && now >= *writeAt) {
            writeAt.reset();
            hub.writeUsage();  // the alarm's ring, on the same thread as ingest
        }
    }
    state.SetItemsProcessed(events);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
}
BENCHMARK(IngestFiftySessions)->ArgName("history_file")->Arg(0)->Arg(1)->MinTime(3);

}  // namespace
}  // namespace corvane
