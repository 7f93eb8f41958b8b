// A wake-up for the hub state: one timer on the hub's strand that, when it
// rings, runs its work on the hub state (the notifier's moments falling due,
// screens' frames falling due). A new time replaces the one before.
#pragma once

#include <functional>

#include <boost/asio/steady_timer.hpp>

#include "corvane_hub/hub/hub_access.h"

namespace corvane {

class HubAlarm {
public:
    using Ring = std::function<void(HubState&)>;

    // `hub` must outlive this.
    HubAlarm(HubAccess& hub, Ring ring) : hub_(hub), ring_(std::move(ring)), timer_(hub.strand()) {}
    HubAlarm(const HubAlarm&) = delete;
    HubAlarm& operator=(const HubAlarm&) = delete;

    // Rings at `at` (seconds since 1970 by the wall clock). Call on the hub's
    // strand: the hub state asks from inside.
    void wakeAt(double at);
    // No more rings, so the threads can run out of work. Safe from any thread.
    void stop();

private:
    HubAccess& hub_;
    Ring ring_;
    boost::asio::steady_timer timer_;  // on the hub's strand
    bool stopped_ = false;
};

}  // namespace corvane
