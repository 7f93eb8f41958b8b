// JSON forms of the thresholds record and the display-token sizing.
#include "core/records/hub_config.h"

#include <cmath>
#include <numbers>

namespace corvane {

bool segmentHoldInRange(double seconds) {
    // NaN fails both comparisons.
    return seconds >= kShortestSegmentHold && seconds <= kLongestSegmentHold;
}

std::string segmentHoldRangeText() {
    auto whole = [](double seconds) { return std::to_string(static_cast<long long>(seconds)); };
    return "from " + whole(kShortestSegmentHold) + " to " + whole(kLongestSegmentHold) + " seconds";
}

Json toJson(const HubConfig& c) {
    return Json{
        {"hideAfter", c.hideAfter},
        {"failStreakBad", c.failStreakBad},
        {"failStreakWarn", c.failStreakWarn},
        {"blockedWarnAfter", c.blockedWarnAfter},
        {"blockedCriticalAfter", c.blockedCriticalAfter},
        {"workingButSilentAfter", c.workingButSilentAfter},
        {"idleLongAfter", c.idleLongAfter},
        {"quotaWatchPct", c.quotaWatchPct},
        {"quotaAlertPct", c.quotaAlertPct},
        {"burnWarn", c.burnWarn},
        {"burnCritical", c.burnCritical},
        {"escalateAfterSamples", c.escalateAfterSamples},
        {"downgradeCooldown", c.downgradeCooldown},
        {"feedStaleAfter", c.feedStaleAfter},
        {"useLLMVerdict", c.useLLMVerdict},
        {"verdictMinInterval", c.verdictMinInterval},
        {"maxFeatured", c.maxFeatured},
        {"segmentHold", c.segmentHold},
        {"boardView", c.boardView},
        {"clearCooldown", c.clearCooldown},
    };
}

std::optional<HubConfig> hubConfigFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    HubConfig c;
    bool ok = readRequiredMember(json, "hideAfter", c.hideAfter, readNumber) &&
              readRequiredMember(json, "failStreakBad", c.failStreakBad, readInt64) &&
              readRequiredMember(json, "failStreakWarn", c.failStreakWarn, readInt64) &&
              readRequiredMember(json, "blockedWarnAfter", c.blockedWarnAfter, readNumber) &&
              readRequiredMember(json, "blockedCriticalAfter", c.blockedCriticalAfter, readNumber) &&
              readRequiredMember(json, "workingButSilentAfter", c.workingButSilentAfter, readNumber) &&
              readRequiredMember(json, "idleLongAfter", c.idleLongAfter, readNumber) &&
              readRequiredMember(json, "quotaWatchPct", c.quotaWatchPct, readNumber) &&
              readRequiredMember(json, "quotaAlertPct", c.quotaAlertPct, readNumber) &&
              readRequiredMember(json, "burnWarn", c.burnWarn, readInt64) &&
              readRequiredMember(json, "burnCritical", c.burnCritical, readInt64) &&
              readRequiredMember(json, "escalateAfterSamples", c.escalateAfterSamples, readInt64) &&
              readRequiredMember(json, "downgradeCooldown", c.downgradeCooldown, readNumber) &&
              readRequiredMember(json, "feedStaleAfter", c.feedStaleAfter, readNumber) &&
              readRequiredMember(json, "useLLMVerdict", c.useLLMVerdict, readBool) &&
              readRequiredMember(json, "verdictMinInterval", c.verdictMinInterval, readNumber) &&
              readRequiredMember(json, "maxFeatured", c.maxFeatured, readInt64) &&
              readRequiredMember(json, "segmentHold", c.segmentHold, readNumber) &&
              readRequiredMember(json, "boardView", c.boardView, readText) &&
              readRequiredMember(json, "clearCooldown", c.clearCooldown, readNumber);
    if (!ok) return std::nullopt;
    return c;
}

double DisplayTokens::fraction(double angleDegrees, double distanceMetres, double diagonalInches,
                               std::pair<double, double> aspect) {
    // 0.52 is the cap height of the letters relative to their type size.
    const double textMm = distanceMetres * (angleDegrees * std::numbers::pi / 180.0) * 1000.0 / 0.52;
    const auto [w, h] = aspect;
    const double screenMm = diagonalInches * h / std::sqrt(w * w + h * h) * 25.4;
    return textMm / screenMm;
}

double DisplayTokens::criticalFraction(double distanceMetres, double diagonalInches) {
    return fraction(0.2, distanceMetres, diagonalInches, {16, 9});
}

Json toJson(const DisplayTokens& t) {
    return Json{{"headline", t.headline}, {"subhead", t.subhead},     {"caption", t.caption},
                {"nominal", t.nominal},   {"crossFade", t.crossFade}, {"segmentHold", t.segmentHold}};
}

std::optional<DisplayTokens> displayTokensFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    DisplayTokens t;
    bool ok = readRequiredMember(json, "headline", t.headline, readNumber) &&
              readRequiredMember(json, "subhead", t.subhead, readNumber) &&
              readRequiredMember(json, "caption", t.caption, readNumber) &&
              readRequiredMember(json, "nominal", t.nominal, readNumber) &&
              readRequiredMember(json, "crossFade", t.crossFade, readNumber) &&
              readRequiredMember(json, "segmentHold", t.segmentHold, readNumber);
    if (!ok) return std::nullopt;
    return t;
}

}  // namespace corvane
