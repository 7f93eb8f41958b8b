// The notifier's wake-up: one timer on the hub's strand that, when it rings,
// has the hub state look at its moments again (a grace period has ended, a
// rate-limited moment is due). A new time replaces the one before.
#pragma once

#include <boost/asio/steady_timer.hpp>

#include "corvane_hub/hub/hub_access.h"

namespace corvane {

class MomentAlarm {
public:
    // `hub` must outlive this.
    explicit MomentAlarm(HubAccess& hub) : hub_(hub), timer_(hub.strand()) {}
    MomentAlarm(const MomentAlarm&) = delete;
    MomentAlarm& operator=(const MomentAlarm&) = delete;

    // Rings at `at` (seconds since 1970 by the wall clock). Call on the hub's
    // strand: the notifier asks from inside the hub state.
    void wakeAt(double at);
    // No more rings, so the threads can run out of work. Safe from any thread.
    void stop();

private:
    HubAccess& hub_;
    boost::asio::steady_timer timer_;  // on the hub's strand
    bool stopped_ = false;
};

}  // namespace corvane
