// Detector, throttle and sender in one turn.
#include "corvane_hub/notify/notifier.h"

#include <algorithm>

namespace corvane {

void Notifier::observe(const FleetView& view, double now, bool quiet) {
    quiet = quiet || !enabled_;
    std::vector<Moment> found = detector_.observe(view, now, quiet);
    if (quiet) {
        throttle_.dropWaiting();
    } else {
        for (Moment& moment : found) {
            if (auto passed = throttle_.offer(std::move(moment), now); passed && send_) send_(*passed);
        }
        for (const Moment& folded : throttle_.due(now)) {
            if (send_) send_(folded);
        }
    }
    askToWake(now);
}

void Notifier::askToWake(double now) {
    auto grace = detector_.nextCheckAt();
    auto due = throttle_.nextDueAt();
    std::optional<double> next = grace && due ? std::min(*grace, *due) : grace ? grace : due;
    if (!next || !wakeAt_) return;
    // A wake-up asked for earlier and still ahead covers this one: it looks again then.
    if (wakeAsked_ && *wakeAsked_ > now && *wakeAsked_ <= *next) return;
    wakeAsked_ = next;
    wakeAt_(*next);
}

}  // namespace corvane
