// The five canned demo worlds, fed through the ordinary hook application so
// everything downstream runs unchanged on them.
#include "core/assessment/scenario.h"

#include <vector>

#include "core/records/hook_event.h"
#include "core/text/numbers.h"

namespace corvane {
namespace {

constexpr double kSevenDayResetIn = 276480;  // 76.8 hours: a little over three days
constexpr int kQuotaSamples = 25;            // one every 5 minutes over two hours
constexpr double kQuotaSampleStep = 300;

// One canned hook event; `rxOffset` is seconds relative to the scenario's now.
struct CannedEvent {
    const char* sessionID;
    const char* hookEventName;
    const char* cwd;
    const char* model;
    std::optional<Tools> tools;
    const char* pendingTool;  // null for none
    double rxOffset;
};

struct Recipe {
    std::vector<CannedEvent> events;
    double fiveHourPct;
    double sevenDayPct;
    double fiveHourResetMinutes;
    double lastEventOffset;
};

Tools counts(std::int64_t calls, std::int64_t errors) { return Tools{.calls = calls, .errors = errors}; }

Recipe alertRecipe() {
    Recipe r{.events = {{"s1", "Notification", "/work/payments-api", "claude-opus-5", std::nullopt,
                         "Write: src/auth/session.ts", -840},
                        {"s2", "PostToolUse", "/work/web-checkout", "gpt-5.6-codex", counts(10, 0), nullptr, -1200}},
             .fiveHourPct = 46,
             .sevenDayPct = 38,
             .fiveHourResetMinutes = 150,
             .lastEventOffset = -30};
    // Eight calls in a row that all fail: a fail streak of 8, health bad.
    for (int k = 1; k <= 8; ++k) {
        r.events.push_back({"s2", "PostToolUse", "/work/web-checkout", "gpt-5.6-codex", counts(10 + k, k), nullptr,
                            -540.0 + 60.0 * k});
    }
    r.events.push_back({"s3", "UserPromptSubmit", "/work/docs-site", "claude-opus-5", std::nullopt, nullptr, -60});
    return r;
}

Recipe recipe(Scenario scenario) {
    switch (scenario) {
        case Scenario::healthy:
            return {{{"s1", "UserPromptSubmit", "/work/payments-api", "claude-opus-5", std::nullopt, nullptr, -60},
                     {"s2", "PostToolUse", "/work/web-checkout", "gpt-5.6-codex", counts(42, 0), nullptr, -60},
                     {"s3", "Stop", "/work/docs-site", "claude-opus-5", std::nullopt, nullptr, -720}},
                    22, 31, 150, -60};
        case Scenario::watch:
            return {{{"s1", "UserPromptSubmit", "/work/payments-api", "claude-opus-5", std::nullopt, nullptr, -540},
                     {"s2", "Notification", "/work/infra-terraform", "gemini-2.5-pro", std::nullopt,
                      "Bash: terraform plan", -240},
                     {"s3", "PostToolUse", "/work/mobile-ci", "claude-opus-5", counts(30, 0), nullptr, -120}},
                    58, 34, 150, -90};
        case Scenario::alert:
            return alertRecipe();
        case Scenario::staleFeed:
            return {{{"s1", "UserPromptSubmit", "/work/payments-api", "claude-opus-5", std::nullopt, nullptr, -540},
                     {"s2", "PostToolUse", "/work/web-checkout", "claude-opus-5", counts(12, 0), nullptr, -480}},
                    33, 30, 150, -480};
        case Scenario::quotaPressure:
            return {{{"s1", "UserPromptSubmit", "/work/payments-api", "claude-opus-5", std::nullopt, nullptr, -120},
                     {"s2", "PostToolUse", "/work/web-checkout", "claude-opus-5", counts(55, 0), nullptr, -60}},
                    86, 61, 42, -45};
    }
    return {};
}

HookEvent toHookEvent(const CannedEvent& canned, double now) {
    HookEvent event;
    event.sessionID = canned.sessionID;
    event.hookEventName = canned.hookEventName;
    event.cwd = canned.cwd;
    event.model = canned.model;
    event.tools = canned.tools;
    if (canned.pendingTool) event.pendingTool = canned.pendingTool;
    event.rx = now + canned.rxOffset;
    return event;
}

}  // namespace

std::string_view toText(Scenario scenario) {
    switch (scenario) {
        case Scenario::healthy: return "healthy";
        case Scenario::watch: return "watch";
        case Scenario::alert: return "alert";
        case Scenario::staleFeed: return "staleFeed";
        case Scenario::quotaPressure: return "quotaPressure";
    }
    return "healthy";
}

std::optional<Scenario> scenarioFromText(std::string_view text) {
    for (auto scenario : kAllScenarios) {
        if (toText(scenario) == text) return scenario;
    }
    return std::nullopt;
}

Quota demoQuota(double fiveHourPct, double sevenDayPct, double now, double resetMinutes) {
    Quota quota;
    quota.fiveHour = QuotaWindow{.pct = fiveHourPct, .resetsAt = now + 60 * resetMinutes};
    quota.sevenDay = QuotaWindow{.pct = sevenDayPct, .resetsAt = now + kSevenDayResetIn};
    quota.at = now;
    // The five-hour line climbs from 35% of its value, the seven-day one from 80%.
    std::vector<QuotaRow> hist;
    for (int k = kQuotaSamples - 1; k >= 0; --k) {
        const double f = 1.0 - k / static_cast<double>(kQuotaSamples - 1);
        hist.push_back({now - kQuotaSampleStep * k, roundHalfAway(fiveHourPct * (0.35 + 0.65 * f)),
                       roundHalfAway(sevenDayPct * (0.8 + 0.2 * f))});
    }
    quota.hist = std::move(hist);
    return quota;
}

ScenarioWorld buildWorld(Scenario scenario, double now) {
    const Recipe r = recipe(scenario);
    ScenarioWorld world{.board = Board(HubConfig()),
                        .quota = demoQuota(r.fiveHourPct, r.sevenDayPct, now, r.fiveHourResetMinutes),
                        .lastEventAt = now + r.lastEventOffset};
    for (const auto& canned : r.events) world.board.apply(toHookEvent(canned, now), now);
    return world;
}

}  // namespace corvane
