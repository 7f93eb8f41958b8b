// What a restart costs to give back a working day of telemetry, two ways:
// replaying a compact journal line for every status line and every metrics
// export (the way the hub does not take), and the telemetry checkpoint beside
// the journal (the way it does). A day: 50 sessions for 8 hours, a status
// line from each every 3 s and an export from each every 10 s. Each reports
// its file's size; the checkpoint also what writing it costs the running hub.
// Last, what burning sessions cost a build on a board of 1,000.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/board/board.h"
#include "corvane_hub/hub/hub_state.h"

namespace corvane {
namespace {

constexpr int kSessions = 50;
constexpr double kDaySeconds = 8 * 3600;
constexpr double kStatuslineEvery = 3;
constexpr double kExportEvery = 10;

double wallClock() { return static_cast<double>(std::time(nullptr)); }

std::string sessionId(int i) {
    char id[40];
    std::snprintf(id, sizeof id, "5b1d4e8a-9c0f-4a1c-8e37-%012d", i);
    return id;
}

std::filesystem::path benchFolder(const char* name) {
    auto folder = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Each session's start, as the journal has it already.
void writeSessionStarts(const std::filesystem::path& journal, double start) {
    std::ofstream out(journal, std::ios::binary);
    for (int s = 0; s < kSessions; ++s) {
        out << R"({"session_id":")" << sessionId(s) << R"(","hook_event_name":"UserPromptSubmit","cwd":"/home/dev/)"
            << "project-" << s << R"(","_rx":)" << std::to_string(start) << "}\n";
    }
}

// One session's counters at time t of the day.
struct Counters {
    double cost = 0;
    double fiveHour = 0;
    double sevenDay = 0;
};
Counters countersAt(int session, double t) {
    return {.cost = 0.0004 * t * (1 + session % 3), .fiveHour = 5 + 90 * t / kDaySeconds,
            .sevenDay = 20 + 10 * t / kDaySeconds};
}

StatuslinePayload statusline(int session, double t) {
    const Counters c = countersAt(session, t);
    StatuslinePayload p;
    p.sessionID = sessionId(session);
    p.cost = StatuslinePayload::Cost{.totalCostUSD = c.cost};
    p.rateLimits = StatuslinePayload::RateLimits{
        .fiveHour = StatuslinePayload::Window{.usedPercentage = c.fiveHour, .resetsAt = 1767614400},
        .sevenDay = StatuslinePayload::Window{.usedPercentage = c.sevenDay, .resetsAt = 1768000000}};
    return p;
}

std::vector<OTLPPoint> exportAt(int session, int sequence) {
    auto token = [&](const char* type, double value) {
        return OTLPPoint{.sessionID = sessionId(session), .metric = std::string(kTokenMetric), .tokenType = type,
                         .value = value, .delta = true};
    };
    return {token("output", 90 + sequence % 70), token("input", 300 + sequence % 200),
            token("cacheRead", 4000 + sequence % 900), token("cacheCreation", 200),
            OTLPPoint{.sessionID = sessionId(session), .metric = std::string(kCostMetric),
                      .value = 0.003 + 0.0001 * (sequence % 10), .delta = true}};
}

// The day in time order: calls `statuslineAt(session, t)` and `exportAt(session, t, sequence)`.
template <class Statusline, class Export>
void playDay(double start, Statusline statuslineAt, Export exportAtTime) {
    int sequence = 0;
    for (double t = 0; t < kDaySeconds; t += 1) {
        for (int s = 0; s < kSessions; ++s) {
            // Sessions spread over the seconds of each period.
            const double phase = t + s;
            if (static_cast<long>(phase) % static_cast<long>(kStatuslineEvery) == 0) statuslineAt(s, start + t);
            if (static_cast<long>(phase) % static_cast<long>(kExportEvery) == 0) exportAtTime(s, start + t, ++sequence);
        }
    }
}

// The compact journal lines the other way would keep: the status line's cost
// and windows, and each export's points by series.
std::string statuslineLine(const StatuslinePayload& p, double rx) {
    const auto& limits = *p.rateLimits;
    Json line{{"statusline", *p.sessionID}, {"_rx", rx}, {"cost", *p.cost->totalCostUSD},
              {"five_hour", Json::array({*limits.fiveHour->usedPercentage, *limits.fiveHour->resetsAt})},
              {"seven_day", Json::array({*limits.sevenDay->usedPercentage, *limits.sevenDay->resetsAt})}};
    return compactJson(line);
}
std::string exportLine(const std::vector<OTLPPoint>& points, double rx) {
    Json series = Json::object();
    for (const auto& p : points) series[p.metric == kCostMetric ? "cost" : p.tokenType] = p.value;
    return compactJson(Json{{"otlp", points.front().sessionID}, {"_rx", rx}, {"points", series}});
}

// Applies one compact line to the board and the quota, as its replay would.
void applyLine(std::string_view text, Board& board, std::optional<Quota>& quota) {
    auto json = parseJson(text);
    if (!json) return;
    const double rx = json->value("_rx", 0.0);
    if (json->contains("statusline")) {
        StatuslinePayload p;
        p.sessionID = (*json)["statusline"].get<std::string>();
        p.cost = StatuslinePayload::Cost{.totalCostUSD = (*json)["cost"].get<double>()};
        auto window = [&](const char* key) {
            return StatuslinePayload::Window{.usedPercentage = (*json)[key][0].get<double>(),
                                             .resetsAt = (*json)[key][1].get<double>()};
        };
        p.rateLimits = StatuslinePayload::RateLimits{.fiveHour = window("five_hour"), .sevenDay = window("seven_day")};
        board.applyStatuslineCost(*p.sessionID, *p.cost->totalCostUSD);
        if (auto merged = mergeQuota(quota, p, rx)) quota = std::move(merged);
        return;
    }
    if (json->contains("otlp")) {
        const std::string id = (*json)["otlp"].get<std::string>();
        for (const auto& [series, value] : (*json)["points"].items()) {
            const bool cost = series == "cost";
            board.applyOTLP({.sessionID = id, .metric = std::string(cost ? kCostMetric : kTokenMetric),
                             .tokenType = cost ? "" : series, .value = value.get<double>(), .delta = true},
                            rx, rx);
        }
        board.finishOTLPBurn(id, rx);
        return;
    }
    auto event = hookEventFromJson(*json);
    if (event) board.applyHook(*event, rx);
}

void ReplayADayOfTelemetryFromJournalLines(benchmark::State& state) {
    const auto folder = benchFolder("corvane-bench-telemetry-journal");
    const auto file = folder / "events.jsonl";
    const double start = wallClock() - kDaySeconds;
    writeSessionStarts(file, start);
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        playDay(
            start, [&](int s, double t) { out << statuslineLine(statusline(s, t), t) << '\n'; },
            [&](int s, double t, int sequence) { out << exportLine(exportAt(s, sequence), t) << '\n'; });
    }
    const auto bytes = std::filesystem::file_size(file);
    for (auto _ : state) {
        Board board;
        std::optional<Quota> quota;
        // Without the journal's limit: the day does not fit in it.
        EventLog(file, SIZE_MAX, SIZE_MAX).forEachLine([&](std::string_view line) { applyLine(line, board, quota); });
        benchmark::DoNotOptimize(board.sessions().size());
    }
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    std::filesystem::remove_all(folder);
}
BENCHMARK(ReplayADayOfTelemetryFromJournalLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// The hub's own way: the day played on a board as the hub does, its checkpoint
// written, and a fresh hub state started on that journal and checkpoint.
struct CheckpointedDay {
    std::filesystem::path folder;
    TelemetryCheckpoint checkpoint;
};
CheckpointedDay checkpointADay() {
    CheckpointedDay day{.folder = benchFolder("corvane-bench-telemetry-checkpoint")};
    const double start = wallClock() - kDaySeconds;
    writeSessionStarts(day.folder / "events.jsonl", start);
    Board board;
    std::optional<Quota> quota;
    EventLog(day.folder / "events.jsonl").forEachLine([&](std::string_view line) { applyLine(line, board, quota); });
    playDay(
        start,
        [&](int s, double t) {
            const StatuslinePayload p = statusline(s, t);
            board.applyStatuslineCost(*p.sessionID, *p.cost->totalCostUSD);
            if (auto merged = mergeQuota(quota, p, t)) quota = std::move(merged);
        },
        [&](int s, double t, int sequence) {
            for (const auto& point : exportAt(s, sequence)) board.applyOTLP(point, t, t);
            board.finishOTLPBurn(sessionId(s), t);
        });
    board.refreshBurnRates(start + kDaySeconds);
    day.checkpoint = {.at = start + kDaySeconds, .quota = quota, .sessions = board.telemetry()};
    return day;
}

void WriteTheCheckpointOfADay(benchmark::State& state) {
    CheckpointedDay day = checkpointADay();
    TelemetryFile file = TelemetryFile::besideJournal(day.folder / "events.jsonl");
    for (auto _ : state) benchmark::DoNotOptimize(file.write(day.checkpoint));
    state.counters["file_kB"] = static_cast<double>(std::filesystem::file_size(file.file())) / 1e3;
    std::filesystem::remove_all(day.folder);
}
BENCHMARK(WriteTheCheckpointOfADay)->Unit(benchmark::kMillisecond);

void RestartOnTheCheckpointOfADay(benchmark::State& state) {
    CheckpointedDay day = checkpointADay();
    TelemetryFile file = TelemetryFile::besideJournal(day.folder / "events.jsonl");
    file.write(day.checkpoint);
    for (auto _ : state) {
        HubState hub(HubConfig(), "t", wallClock, std::nullopt);
        hub.replayEventLog(EventLog(day.folder / "events.jsonl"));
        benchmark::DoNotOptimize(hub.visibleSessionCount());
    }
    state.counters["file_kB"] = static_cast<double>(std::filesystem::file_size(file.file())) / 1e3;
    std::filesystem::remove_all(day.folder);
}
BENCHMARK(RestartOnTheCheckpointOfADay)->Unit(benchmark::kMillisecond);

// Hooks with token counts on a board of 1,000 sessions that all burn, each
// hook building as the hub does; beside it, the same board with no burn.
void BuildOnABoardOfBurningSessions(benchmark::State& state) {
    const bool burning = state.range(0) != 0;
    double now = wallClock();
    HubState hub(HubConfig(), "t", [&] { return now; }, std::nullopt);
    auto hook = [&](int session, int sequence) {
        HookEvent event{.sessionID = "bench-" + std::to_string(session), .hookEventName = "PostToolUse",
                        .cwd = "/work/project-" + std::to_string(session),
                        .tools = Tools{.calls = sequence, .errors = 0}};
        if (burning) event.tokens = HookEvent::HookTokens{.sessionOut = 100 * sequence};
        hub.applyHook(std::move(event), std::nullopt);
    };
    for (int i = 0; i < 1000; ++i) hook(i, 1);
    for (int i = 0; i < 1000; ++i) hook(i, 2);
    int sequence = 2;
    for (auto _ : state) {
        ++sequence;
        now += 0.001;  // a thousand events a second
        hook(sequence % 1000, sequence);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BuildOnABoardOfBurningSessions)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
