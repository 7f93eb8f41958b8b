// Demo scenarios: five canned worlds (a fresh board fed a fixed sequence of
// hook events, a made-up plan quota and a feed time) that can replace the live
// board, so the screens can be shown without any agent running.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/board/board.h"
#include "core/quota/quota.h"

namespace corvane {

enum class Scenario { healthy, watch, alert, staleFeed, quotaPressure };

// Every scenario, in menu order.
inline constexpr std::array<Scenario, 5> kAllScenarios = {
    Scenario::healthy, Scenario::watch, Scenario::alert, Scenario::staleFeed, Scenario::quotaPressure,
};

// The raw text, which is also the menu title ("staleFeed").
std::string_view toText(Scenario scenario);
// Exact match of the raw text; none for any other text ("Watch" included).
std::optional<Scenario> scenarioFromText(std::string_view text);

// What building a scenario gives.
struct ScenarioWorld {
    Board board;                 // fresh, default thresholds, the scenario's sessions and streaks
    std::optional<Quota> quota;  // always present in the canned worlds
    double lastEventAt = 0;      // seconds since 1970
};

// Builds the scenario's world for `now` (seconds since 1970) through the
// ordinary hook application. Touches nothing shared.
ScenarioWorld buildWorld(Scenario scenario, double now);

// A demo quota: the five-hour window at `fiveHourPct` resetting in
// `resetMinutes`, the seven-day window at `sevenDayPct` resetting in 76.8 hours,
// and 25 history rows every 5 minutes up to `now` climbing to those values.
Quota demoQuota(double fiveHourPct, double sevenDayPct, double now, double resetMinutes);

}  // namespace corvane
