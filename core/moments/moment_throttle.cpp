// One lane per kind, each with its last send and what waits.
#include "core/moments/moment_throttle.h"

#include <string>

namespace corvane {

bool MomentThrottle::maySend(const Lane& lane, double now) const {
    return !lane.lastSentAt || now - *lane.lastSentAt >= interval_;
}

std::optional<Moment> MomentThrottle::offer(Moment moment, double now) {
    Lane& lane = lanes_[moment.kind];
    if (lane.waiting == 0 && maySend(lane, now)) {
        lane.lastSentAt = now;
        return moment;
    }
    lane.newest = std::move(moment);
    ++lane.waiting;
    return std::nullopt;
}

std::vector<Moment> MomentThrottle::due(double now) {
    std::vector<Moment> ready;
    for (auto& [kind, lane] : lanes_) {
        if (lane.waiting == 0 || !maySend(lane, now)) continue;
        Moment folded = std::move(*lane.newest);
        if (lane.waiting > 1) folded.title += " (and " + std::to_string(lane.waiting - 1) + " more)";
        lane.newest.reset();
        lane.waiting = 0;
        lane.lastSentAt = now;
        ready.push_back(std::move(folded));
    }
    return ready;
}

std::optional<double> MomentThrottle::nextDueAt() const {
    std::optional<double> next;
    for (const auto& [kind, lane] : lanes_) {
        if (lane.waiting == 0) continue;
        double at = lane.lastSentAt ? *lane.lastSentAt + interval_ : 0;
        if (!next || at < *next) next = at;
    }
    return next;
}

void MomentThrottle::dropWaiting() {
    for (auto& [kind, lane] : lanes_) {
        lane.newest.reset();
        lane.waiting = 0;
    }
}

}  // namespace corvane
