// Finds the moments worth a notification by watching the hub's state after
// each change: a session whose blocked episode outlasts a grace period (an
// answer at the terminal within it makes no noise), the shown status
// escalating to alert and later calming to healthy, a quota window crossing
// the watch or alert percentage upwards, and a quota window that at its recent
// pace is full before it resets (once per window). Each moment is found once.
//
// While quiet (the hub paused, a demo running, the journal being replayed)
// everything seen is taken as known and nothing is found, so neither a demo's
// sessions nor a replayed past raise anything later.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/moments/moment.h"
#include "core/records/hub_config.h"
#include "core/records/overall_status.h"
#include "core/quota/quota.h"
#include "core/records/session.h"

namespace corvane {

// What the detector looks at; references into the hub's state for one call.
struct FleetView {
    const std::vector<const Session*>& blocked;      // the board's blocked sessions, by id
    OverallStatus shown = OverallStatus::healthy;    // after smoothing
    std::string headline;                            // of the verdict shown now
    const std::optional<Quota>& quota;
};

class MomentDetector {
public:
    // Default grace before a blocked session counts as needing its user.
    static constexpr double kDefaultGrace = 10.0;

    // Thresholds `quotaWatchPct` and `quotaAlertPct` come from `config`.
    explicit MomentDetector(const HubConfig& config, double grace = kDefaultGrace);

    // The moments found in `view` at `now` (seconds since 1970), oldest
    // first; none while `quiet`.
    std::vector<Moment> observe(const FleetView& view, double now, bool quiet);

    // When a blocked episode's grace ends next: the hub looks again then, even
    // if nothing else changes. None when no episode waits.
    std::optional<double> nextCheckAt() const;

    void setGrace(double seconds) { grace_ = seconds; }

private:
    // One stretch of a session being blocked, known by when it began.
    struct Episode {
        std::string since;  // the session's `since` while blocked
        double dueAt = 0;   // when the grace ends
        bool settled = false;  // told, or seen while quiet
    };

    void watchEpisodes(const FleetView& view, double now, bool quiet, std::vector<Moment>& found);
    void watchFleet(const FleetView& view, bool quiet, std::vector<Moment>& found);
    void watchQuota(const FleetView& view, double now, bool quiet, std::vector<Moment>& found);
    void watchProjections(const FleetView& view, double now, bool quiet, std::vector<Moment>& found);

    double grace_;
    double quotaWatchPct_;
    double quotaAlertPct_;
    std::map<std::string, Episode> episodes_;  // by session id, blocked sessions only
    std::optional<OverallStatus> lastShown_;
    bool alertTold_ = false;  // an alert was sent and no all clear since
    std::optional<double> lastFiveHourPct_;
    std::optional<double> lastSevenDayPct_;
    // The reset time of the last window of each kind projected full before
    // it: a window is told about once.
    std::optional<double> projectedFullFor_[2];
};

}  // namespace corvane
