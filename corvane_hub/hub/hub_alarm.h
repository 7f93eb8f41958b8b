// The hub state's wake-ups: an alarm is one timer on the hub's strand that,
// when it rings, runs its work on the hub state; a new time replaces the one
// before. A running hub state has four: moments falling due, frames falling
// due, the clock's samples of the board, and the usage history's writes.
#pragma once

#include <functional>
#include <optional>

#include <boost/asio/steady_timer.hpp>

#include "corvane_hub/hub/hub_access.h"

namespace corvane {

class HubAlarm {
public:
    using Ring = std::function<void(HubState&)>;
    // The hub's time, seconds since 1970, that wake-up times are given in.
    using Clock = std::function<double()>;

    // `hub` must outlive this. With `dueAtOnce`, a time already past rings as
    // soon as the turn that asked ends, without the timer's millisecond.
    HubAlarm(HubAccess& hub, Clock clock, Ring ring, bool dueAtOnce = false)
        : hub_(hub), clock_(std::move(clock)), ring_(std::move(ring)), timer_(hub.strand()), dueAtOnce_(dueAtOnce) {}
    HubAlarm(const HubAlarm&) = delete;
    HubAlarm& operator=(const HubAlarm&) = delete;

    // Rings at `at` (seconds since 1970 by the hub's clock). Call on the
    // hub's strand: the hub state asks from inside.
    void wakeAt(double at);
    // No more rings, so the threads can run out of work. Safe from any thread.
    void stop();

private:
    HubAccess& hub_;
    Clock clock_;
    Ring ring_;
    boost::asio::steady_timer timer_;  // on the hub's strand
    bool dueAtOnce_ = false;
    bool stopped_ = false;
};

// The wake-ups a running hub state asks for, wired to it at once: the
// notifier's moments, the screens' paced frames, the clock's samples, the
// usage history's batches and the held prompts' expiry.
class HubAlarms {
public:
    // Paces the screens' frames at `storedFramePace` seconds, else at the
    // default. `hub` and `state`, the state behind it, must outlive this;
    // make it before the network thread runs.
    HubAlarms(HubAccess& hub, HubState& state, std::optional<double> storedFramePace);
    HubAlarms(const HubAlarms&) = delete;
    HubAlarms& operator=(const HubAlarms&) = delete;

    // No more rings from any. Safe from any thread.
    void stop();

private:
    HubAlarm moments_;
    HubAlarm frames_;
    HubAlarm samples_;
    HubAlarm history_;
    HubAlarm prompts_;  // the next held prompt's expiry
};

}  // namespace corvane
