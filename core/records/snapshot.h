// The snapshot: the one message the hub sends to screens, carrying the visible
// sessions, the alert rail, totals, quota, verdict and display preferences.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/alert.h"
#include "core/quota/quota.h"
#include "core/records/session.h"
#include "core/records/totals.h"
#include "core/records/verdict.h"
#include "core/text/json_values.h"

namespace corvane {

struct Snapshot {
    struct DisplayPrefs {
        double segmentHold = 28.0;             // seconds each glance segment is held
        std::optional<std::string> boardView;  // "glance" or "detail"

        bool operator==(const DisplayPrefs&) const = default;
    };

    std::string type = "snapshot";
    std::string v;                  // the builder's version text
    std::vector<Session> sessions;  // visible sessions, in the board's order
    std::vector<Alert> alerts;      // newest first, at most 50
    Totals totals;
    std::optional<Quota> quota;     // windows carry a fresh `rising`
    std::optional<Verdict> verdict;
    std::optional<bool> paused;     // set only on the snapshot sent when pausing
    std::optional<DisplayPrefs> display;

    bool operator==(const Snapshot&) const = default;

    // Compact JSON with the keys of every object sorted and absent fields left
    // out. None when a number is not finite: the caller then sends "{}".
    std::optional<std::string> encoded() const;
};

Json toJson(const Snapshot::DisplayPrefs& display);
Json toJson(const Snapshot& snapshot);
// Strict: "type", "v", "sessions", "alerts" and "totals" are required.
std::optional<Snapshot::DisplayPrefs> displayPrefsFromJson(const Json& json);
std::optional<Snapshot> snapshotFromJson(const Json& json);
std::optional<Snapshot> decodeSnapshot(std::string_view bytes);

}  // namespace corvane
