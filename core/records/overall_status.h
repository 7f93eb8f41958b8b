// The overall status of the fleet, the one word every screen leads with.
// Ordered: healthy is the best, alert the worst.
#pragma once

#include <optional>
#include <string_view>

namespace corvane {

// Declaration order is severity order, so `<` means "better than".
enum class OverallStatus { healthy, watch, alert };

std::string_view toText(OverallStatus status);
std::optional<OverallStatus> overallStatusFromText(std::string_view text);

}  // namespace corvane
