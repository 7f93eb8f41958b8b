// The board and the hub's counts as metric families.
#include "core/metrics/hub_metrics.h"

namespace corvane {
namespace {

constexpr SessionState kStates[] = {SessionState::working, SessionState::blocked, SessionState::idle,
                                    SessionState::gone};
constexpr OverallStatus kStatuses[] = {OverallStatus::healthy, OverallStatus::watch, OverallStatus::alert};

MetricFamily family(std::string name, std::string help, MetricType type) {
    return MetricFamily{.name = std::move(name), .help = std::move(help), .type = type, .samples = {}};
}

MetricFamily sessionsByState(const Board& board) {
    std::map<SessionState, double> counts;
    for (const auto& [id, session] : board.sessions()) counts[session.state] += 1;
    auto sessions = family("corvane_hub_sessions", "Sessions on the board, by state.", MetricType::gauge);
    for (SessionState state : kStates) {
        sessions.samples.push_back({{{"state", std::string(toText(state))}}, counts[state]});
    }
    return sessions;
}

MetricFamily fleetStatus(OverallStatus shown) {
    auto status = family("corvane_hub_fleet_status",
                         "The fleet's status as the screens show it: 1 for the shown status, 0 for the others.",
                         MetricType::gauge);
    for (OverallStatus each : kStatuses) {
        status.samples.push_back({{{"status", std::string(toText(each))}}, each == shown ? 1.0 : 0.0});
    }
    return status;
}

// Open episodes of the sessions in sight: what the alert rail still stands by.
MetricFamily activeAlerts(const Board& board, const AlertEngine& engine) {
    const std::vector<std::string> rules = AlertEngine::ruleNames();
    std::map<std::string, double> counts;
    for (const auto& [sid, open] : engine.openEpisodes()) {
        auto session = board.sessions().find(sid);
        if (session == board.sessions().end() || session->second.state == SessionState::gone) continue;
        for (std::size_t i = 0; i < rules.size(); ++i) {
            if (open & (AlertEngine::OpenRules{1} << i)) counts[rules[i]] += 1;
        }
    }
    auto alerts = family("corvane_hub_active_alerts",
                         "Alerts whose condition still holds for a session in sight, by rule.", MetricType::gauge);
    for (const std::string& rule : rules) alerts.samples.push_back({{{"rule", rule}}, counts[rule]});
    return alerts;
}

MetricLabels sessionLabels(const Session& session) { return {{"session_id", session.id}, {"label", session.label}}; }

MetricLabels withType(MetricLabels labels, std::string type) {
    labels.emplace_back("type", std::move(type));
    return labels;
}

std::vector<MetricFamily> perSession(const Board& board) {
    auto cost = family("corvane_hub_session_cost_usd_total", "What each session has cost so far, in US dollars.",
                       MetricType::counter);
    auto tokens = family("corvane_hub_session_tokens_total", "Tokens each session has used so far, by type.",
                         MetricType::counter);
    auto burn = family("corvane_hub_session_burn_rate_tokens_per_second",
                       "Each session's smoothed output tokens per second (the board's burn rate).",
                       MetricType::gauge);
    for (const auto& [id, session] : board.sessions()) {
        if (!session.tokens) continue;
        const Tokens& t = *session.tokens;
        MetricLabels labels = sessionLabels(session);
        if (t.costUSD) cost.samples.push_back({labels, *t.costUSD});
        if (t.sessionIn) tokens.samples.push_back({withType(labels, "input"), static_cast<double>(*t.sessionIn)});
        if (t.sessionOut) tokens.samples.push_back({withType(labels, "output"), static_cast<double>(*t.sessionOut)});
        if (t.cacheRead) tokens.samples.push_back({withType(labels, "cacheRead"), static_cast<double>(*t.cacheRead)});
        if (t.burnPerMin) burn.samples.push_back({labels, static_cast<double>(*t.burnPerMin) / 60.0});
    }
    return {std::move(cost), std::move(tokens), std::move(burn)};
}

std::vector<MetricFamily> planQuota(const std::optional<Quota>& quota) {
    auto used = family("corvane_hub_quota_used_ratio", "Share of the plan's rate-limit window used (1 is all of it).",
                       MetricType::gauge);
    auto resets = family("corvane_hub_quota_resets_timestamp_seconds",
                         "When the plan's rate-limit window starts afresh, in seconds since 1970.", MetricType::gauge);
    auto addWindow = [&](const char* name, const std::optional<QuotaWindow>& window) {
        if (!window) return;
        used.samples.push_back({{{"window", name}}, window->pct / 100.0});
        if (window->resetsAt) resets.samples.push_back({{{"window", name}}, *window->resetsAt});
    };
    if (quota) {
        addWindow("five_hour", quota->fiveHour);
        addWindow("seven_day", quota->sevenDay);
    }
    return {std::move(used), std::move(resets)};
}

MetricFamily counter(std::string name, std::string help, std::uint64_t value) {
    auto total = family(std::move(name), std::move(help), MetricType::counter);
    total.samples.push_back({{}, static_cast<double>(value)});
    return total;
}

MetricFamily gauge(std::string name, std::string help, double value) {
    auto now = family(std::move(name), std::move(help), MetricType::gauge);
    now.samples.push_back({{}, value});
    return now;
}

std::vector<MetricFamily> hubOwn(const HubCounts& counts, std::string_view version) {
    std::vector<MetricFamily> own;
    auto info = family("corvane_hub_build_info", "The hub's version; always 1.", MetricType::gauge);
    info.samples.push_back({{{"version", std::string(version)}}, 1});
    own.push_back(std::move(info));

    auto events = family("corvane_hub_events_received_total",
                         "Requests that brought the hub something and were accepted, by route.", MetricType::counter);
    for (const auto& [route, count] : counts.eventsByRoute) {
        events.samples.push_back({{{"route", route}}, static_cast<double>(count)});
    }
    own.push_back(std::move(events));
    auto refusals = family("corvane_hub_refusals_total", "Requests the hub refused, by HTTP status.",
                           MetricType::counter);
    for (const auto& [status, count] : counts.refusalsByStatus) {
        refusals.samples.push_back({{{"status", std::to_string(status)}}, static_cast<double>(count)});
    }
    own.push_back(std::move(refusals));

    own.push_back(gauge("corvane_hub_screens_connected", "Screens following the board over a WebSocket now.",
                        static_cast<double>(counts.screens)));
    own.push_back(counter("corvane_hub_frames_sent_total", "Snapshots sent to screens, one WebSocket frame each.",
                          counts.framesSent));
    own.push_back(counter("corvane_hub_frames_dropped_total",
                          "Snapshots skipped for screens that fell behind (each later one is complete).",
                          counts.framesDropped));
    own.push_back(gauge("corvane_hub_journal_bytes", "Size of the event journal.",
                        static_cast<double>(counts.journalBytes)));
    own.push_back(counter("corvane_hub_journal_write_failures_total", "Journal lines that could not be written.",
                          counts.journalWriteFailures));
    auto phrasing = family("corvane_hub_phrasing_calls_total",
                           "Calls to the language model, by outcome: accepted verdicts, and calls without an "
                           "answer or with a refused one.",
                           MetricType::counter);
    phrasing.samples.push_back({{{"outcome", "accepted"}}, static_cast<double>(counts.phrasingAccepted)});
    phrasing.samples.push_back({{{"outcome", "failed"}}, static_cast<double>(counts.phrasingFailed)});
    own.push_back(std::move(phrasing));
    own.push_back(counter("corvane_hub_screen_key_failures_total",
                          "Wrong screen keys given by screens on the network (an old key, or guesses).",
                          counts.screenKeyFailures));
    return own;
}

}  // namespace

std::vector<MetricFamily> hubMetricFamilies(const SnapshotBuilder& builder, const HubCounts& counts,
                                            std::string_view version) {
    const Board& board = builder.board();
    std::vector<MetricFamily> families;
    families.push_back(sessionsByState(board));
    families.push_back(fleetStatus(builder.rollup().current()));
    families.push_back(activeAlerts(board, builder.alertEngine()));
    for (auto& each : perSession(board)) families.push_back(std::move(each));
    for (auto& each : planQuota(builder.quota())) families.push_back(std::move(each));
    for (auto& each : hubOwn(counts, version)) families.push_back(std::move(each));
    return families;
}

}  // namespace corvane
