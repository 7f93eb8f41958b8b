// The tunable thresholds and display settings every part of the hub reads,
// and the type-size tokens for wall screens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/text/json_values.h"

namespace corvane {

// Times in seconds, percentages of the plan quota, rates in output tokens per minute.
struct HubConfig {
    double hideAfter = 3600.0;             // silence after which a session is gone
    std::int64_t failStreakBad = 8;        // fail streak from which health is bad
    std::int64_t failStreakWarn = 2;       // fail streak from which health is warn
    double blockedWarnAfter = 120.0;       // blocked this long rates watch
    double blockedCriticalAfter = 600.0;   // blocked this long rates alert
    double workingButSilentAfter = 180.0;  // working without update this long is stuck
    double idleLongAfter = 1800.0;         // carried, read by no rule
    double quotaWatchPct = 50.0;           // quota use that rates watch
    double quotaAlertPct = 80.0;           // quota use that rates alert
    std::int64_t burnWarn = 2000;          // carried, read by no rule
    std::int64_t burnCritical = 6000;      // carried, read by no rule
    std::int64_t escalateAfterSamples = 3; // builds a worse status must persist
    double downgradeCooldown = 90.0;       // quiet time before stepping down to watch
    double feedStaleAfter = 300.0;         // no hook event this long: feed is stale
    bool useLLMVerdict = false;            // verdict phrased by the language model
    double verdictMinInterval = 20.0;      // age after which an all-clear is reworded
    std::int64_t maxFeatured = 3;          // most items featured in a verdict
    double segmentHold = 28.0;             // seconds each screen segment is held
    std::string boardView = "glance";      // "glance" or "detail"
    double clearCooldown = 20.0;           // quiet time before stepping down to healthy

    bool operator==(const HubConfig&) const = default;
};

// How long the glance page may hold each featured item: long enough to read
// it past the cross-fade, and far inside what a browser's timer can wait
// (about 24.8 days, past which the timer fires at once and the rotation spins).
inline constexpr double kShortestSegmentHold = 3.0;
inline constexpr double kLongestSegmentHold = 3600.0;

// True for a hold from kShortestSegmentHold to kLongestSegmentHold seconds.
bool segmentHoldInRange(double seconds);

// "from 3 to 3600 seconds", for refusals and warnings.
std::string segmentHoldRangeText();

// All twenty keys, always.
Json toJson(const HubConfig& config);
// Strict: every key required with its type; no default is filled in.
std::optional<HubConfig> hubConfigFromJson(const Json& json);

// Display timing and type sizes (fractions of the screen height) for wall screens.
struct DisplayTokens {
    double headline = 0.14;
    double subhead = 0.08;
    double caption = 0.08;
    double nominal = 0.055;
    double crossFade = 1.1;    // seconds
    double segmentHold = 28.0; // seconds

    bool operator==(const DisplayTokens&) const = default;

    // Type size, as a fraction of the screen height, whose capitals subtend
    // `angleDegrees` at `distanceMetres` on a screen of `diagonalInches` with
    // the aspect ratio (width, height).
    static double fraction(double angleDegrees, double distanceMetres, double diagonalInches,
                           std::pair<double, double> aspect);
    // The smallest legible size: 0.2 degrees on a 16:9 screen.
    static double criticalFraction(double distanceMetres, double diagonalInches);
};

Json toJson(const DisplayTokens& tokens);
std::optional<DisplayTokens> displayTokensFromJson(const Json& json);

}  // namespace corvane
