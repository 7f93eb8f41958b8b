// What GET /metrics shows: the board (sessions by state, the fleet status,
// open alerts, each session's cost, tokens and burn rate, the plan quota) and
// the hub's own counts, as Prometheus metric families. The board is read as
// of the last build: a scrape builds nothing, so scraping never becomes a
// sample of the status rollup.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/assessment/snapshot_builder.h"
#include "core/metrics/exposition.h"

namespace corvane {

// The hub's own figures at one scrape; the hub state fills them in.
struct HubCounts {
    std::map<std::string, std::uint64_t> eventsByRoute;  // accepted POST requests, by path
    std::map<int, std::uint64_t> refusalsByStatus;       // answers of 400 and above, by status
    std::uint64_t screens = 0;                           // screens connected now
    std::uint64_t framesSent = 0;                        // snapshots written to screens
    std::uint64_t framesDropped = 0;                     // skipped for screens that fell behind
    std::uint64_t journalBytes = 0;                      // the journal file's size
    std::uint64_t journalWriteFailures = 0;              // lines that could not be written
    std::uint64_t phrasingAccepted = 0;                  // model calls whose verdict passed the check
    std::uint64_t phrasingFailed = 0;                    // calls without an answer, or refused
    std::uint64_t screenKeyFailures = 0;                 // wrong screen keys from screens on the network

    bool operator==(const HubCounts&) const = default;
};

// Every family, in a fixed order; families whose label values are all known
// (states, statuses, rules, outcomes) list each value, zeros included, so a
// series never vanishes for being zero. Per-session families hold one sample
// per session on the board, gone ones included until the board forgets them.
std::vector<MetricFamily> hubMetricFamilies(const SnapshotBuilder& builder, const HubCounts& counts,
                                            std::string_view version);

}  // namespace corvane
