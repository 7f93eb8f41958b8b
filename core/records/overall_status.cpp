// Texts of the overall status.
#include "core/records/overall_status.h"

namespace corvane {

std::string_view toText(OverallStatus status) {
    switch (status) {
        case OverallStatus::healthy: return "healthy";
        case OverallStatus::watch: return "watch";
        case OverallStatus::alert: return "alert";
    }
    return "healthy";
}

std::optional<OverallStatus> overallStatusFromText(std::string_view text) {
    for (auto status : {OverallStatus::healthy, OverallStatus::watch, OverallStatus::alert}) {
        if (toText(status) == text) return status;
    }
    return std::nullopt;
}

}  // namespace corvane
