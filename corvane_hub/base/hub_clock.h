// The hub's time: seconds since 1970, read from the wall clock once at start
// and carried on by the boot clock, which counts a suspend and is never set.
// A step of the wall clock (set by hand, or NTP's first fix on a machine
// whose clock was wrong) then moves no wait and reorders nothing; a restart
// takes the wall clock again, but never falls behind the newest time the hub
// has recorded, so what comes after a restart sorts after what came before.
#pragma once

#include <atomic>
#include <functional>

#include "corvane_hub/base/wall_clock.h"

namespace corvane {

// Seconds since the machine booted, suspended time included.
double bootSeconds();

class HubClock {
public:
    using Reading = std::function<double()>;

    explicit HubClock(Reading wall = secondsSince1970, Reading boot = bootSeconds);
    HubClock(const HubClock&) = delete;
    HubClock& operator=(const HubClock&) = delete;

    // The hub's time now. Safe from any thread.
    double now() const;
    // Carries the hub's time on to `at` when it is behind it (a journal whose
    // newest line was written before the wall clock was set back).
    void notBefore(double at);
    // How far the wall clock is ahead of the hub's time now (negative: behind).
    double wallAhead() const;

private:
    Reading wall_;
    Reading boot_;
    // The hub's time is the boot clock's reading plus this.
    std::atomic<double> offset_;
};

}  // namespace corvane
