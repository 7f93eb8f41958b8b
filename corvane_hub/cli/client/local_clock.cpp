// Local wall-clock text.
#include "corvane_hub/cli/client/local_clock.h"

#include <cmath>
#include <ctime>

namespace corvane {

std::string localClockText(double secondsSince1970, double now) {
    if (!std::isfinite(secondsSince1970) || !std::isfinite(now)) return "?";
    auto toTm = [](double seconds) {
        std::time_t whole = static_cast<std::time_t>(std::floor(seconds));
        std::tm local{};
        localtime_r(&whole, &local);
        return local;
    };
    std::tm when = toTm(secondsSince1970);
    std::tm today = toTm(now);
    const bool sameDay = when.tm_year == today.tm_year && when.tm_yday == today.tm_yday;
    char buffer[32];
    std::strftime(buffer, sizeof buffer, sameDay ? "%H:%M:%S" : "%b %d %H:%M", &when);
    return buffer;
}

}  // namespace corvane
