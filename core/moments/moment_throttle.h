// Keeps notifications calm: at most one message per kind in each interval
// (30 s by default). Moments that come sooner wait for the interval to end
// and then go out as one message, the newest, with "(and N more)".
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "core/moments/moment.h"

namespace corvane {

class MomentThrottle {
public:
    static constexpr double kDefaultInterval = 30.0;

    explicit MomentThrottle(double interval = kDefaultInterval) : interval_(interval) {}

    // `moment` when its kind may send at `now` (seconds since 1970); otherwise
    // none, and it waits.
    std::optional<Moment> offer(Moment moment, double now);
    // The waiting moments whose kind may send again at `now`, one per kind.
    std::vector<Moment> due(double now);
    // When waiting moments are next due; none when nothing waits.
    std::optional<double> nextDueAt() const;
    // Drops whatever waits (nothing is sent while the hub is paused).
    void dropWaiting();

private:
    struct Lane {
        std::optional<double> lastSentAt;
        std::optional<Moment> newest;  // the waiting moment that will speak for the rest
        int waiting = 0;
    };

    bool maySend(const Lane& lane, double now) const;

    double interval_;
    std::map<Moment::Kind, Lane> lanes_;
};

}  // namespace corvane
