// What the tray shows of the hub: the counts, status and settings read in one
// turn of the hub, and the item's look derived from them (tooltip and colour).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/assessment/scenario.h"
#include "core/records/overall_status.h"

namespace corvane {

struct TrayReading {
    std::size_t screens = 0;   // subscribed WebSocket clients
    std::size_t sessions = 0;  // visible sessions on the board
    OverallStatus status = OverallStatus::healthy;
    bool paused = false;
    bool useLLMVerdict = false;
    std::string boardView = "glance";  // "glance" or "detail"
    double segmentHold = 28.0;         // seconds
    std::optional<Scenario> demo;      // the running demo scenario
    bool notify = true;                // notifications switched on

    bool operator==(const TrayReading&) const = default;
};

// "3 sessions · 1 screen · watch": counts with singular only for exactly 1.
std::string tooltipText(const TrayReading& reading);

// The tint of the letter: one of the four icon variants.
struct TrayTint {
    std::string_view name;  // "healthy", "watch", "alert" or "paused"
    std::string_view hex;   // "#2e9e5b"

    bool operator==(const TrayTint&) const = default;
};

// Every tint, so icons can be made for all of them up front.
inline constexpr TrayTint kTrayTints[] = {
    {"healthy", "#2e9e5b"},
    {"watch", "#ff9500"},
    {"alert", "#ff3b30"},
    {"paused", "#8e8e93"},
};

// Gray while paused, otherwise green, orange or red by status.
TrayTint trayTint(const TrayReading& reading);

}  // namespace corvane
