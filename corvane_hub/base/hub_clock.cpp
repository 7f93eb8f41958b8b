// The boot clock under the hub's time.
#include "corvane_hub/base/hub_clock.h"

#include <ctime>

namespace corvane {

double bootSeconds() {
    timespec reading{};
    clock_gettime(CLOCK_BOOTTIME, &reading);
    return static_cast<double>(reading.tv_sec) + static_cast<double>(reading.tv_nsec) / 1e9;
}

HubClock::HubClock(Reading wall, Reading boot)
    : wall_(std::move(wall)), boot_(std::move(boot)), offset_(wall_() - boot_()) {}

double HubClock::now() const { return boot_() + offset_.load(std::memory_order_relaxed); }

void HubClock::notBefore(double at) {
    const double behind = at - now();
    if (behind > 0) offset_.fetch_add(behind, std::memory_order_relaxed);
}

double HubClock::wallAhead() const { return wall_() - now(); }

}  // namespace corvane
