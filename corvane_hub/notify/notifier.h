// Which moments go out, decided inside the hub's serialised context: after
// each change the detector finds the moments, the throttle keeps them calm,
// and what passes goes to the sender, which only queues (the sending itself
// happens elsewhere). The notifier owns no timer: it asks to be woken when a
// grace period ends or a throttled moment falls due.
#pragma once

#include <functional>
#include <optional>

#include "core/moments/moment.h"
#include "core/moments/moment_detector.h"
#include "core/moments/moment_throttle.h"
#include "core/records/hub_config.h"

namespace corvane {

class Notifier {
public:
    // Hands one moment on; must return at once.
    using Send = std::function<void(const Moment&)>;
    // Asks for a look at the hub at `at` (seconds since 1970); a new request
    // replaces the one before.
    using WakeAt = std::function<void(double at)>;

    explicit Notifier(const HubConfig& config) : detector_(config) {}

    // Without a sender moments are found and dropped; without a wake-up the
    // next look waits for the next change.
    void setSender(Send send) { send_ = std::move(send); }
    void setWakeUp(WakeAt wakeAt) { wakeAt_ = std::move(wakeAt); }
    void setGrace(double seconds) { detector_.setGrace(seconds); }

    // Switched off, everything seen counts as known, as while quiet: switching
    // on again does not bring back what happened meanwhile.
    void setEnabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }

    // Looks at the fleet at `now`. While `quiet` (paused, a demo, the replay)
    // or switched off nothing is sent and what waits in the throttle is dropped.
    void observe(const FleetView& view, double now, bool quiet);
    // Sends a moment found outside the fleet's view (a budget reached, each
    // level once a period), unless switched off.
    void tellNow(const Moment& moment) const {
        if (enabled_ && send_) send_(moment);
    }
    // The wake-up asked for has come (or was lost): the next observe asks anew.
    void woke() { wakeAsked_.reset(); }

private:
    void askToWake(double now);

    MomentDetector detector_;
    MomentThrottle throttle_;
    bool enabled_ = true;
    Send send_;
    WakeAt wakeAt_;
    std::optional<double> wakeAsked_;
};

}  // namespace corvane
