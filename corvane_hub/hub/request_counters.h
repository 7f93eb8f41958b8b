// What the server answered, counted where every answer passes: requests that
// brought the hub something, by route, and refusals, by status. A route is
// counted by the path it answers at, so a new route needs no code here. And
// the wrong screen keys that screens on the network gave. The refusals' kinds
// and reasons, for the log and `doctor`, are its tally's.
//
// Safe from any thread: connections count without a turn on the hub's strand.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "corvane_hub/hub/refusal_tally.h"

namespace corvane {

class RequestCounters {
public:
    RequestCounters() = default;
    RequestCounters(const RequestCounters&) = delete;
    RequestCounters& operator=(const RequestCounters&) = delete;

    // One answer of `status` to `method` `target`: 400 and above is a refusal;
    // below that a POST is an event received at the target's path (its query
    // left out). Other answers (pages, probes, reads) are not counted.
    void answered(std::string_view method, std::string_view target, int status);

    // A screen on the network gave a key that is not the hub's.
    void screenKeyFailed();

    std::map<std::string, std::uint64_t> eventsByRoute() const;
    std::map<int, std::uint64_t> refusalsByStatus() const;
    std::uint64_t screenKeyFailures() const;

    RefusalTally& refusals() { return refusals_; }
    const RefusalTally& refusals() const { return refusals_; }

private:
    mutable std::mutex mutex_;  // guards eventsByRoute_, refusalsByStatus_, screenKeyFailures_
    std::map<std::string, std::uint64_t, std::less<>> eventsByRoute_;
    std::map<int, std::uint64_t> refusalsByStatus_;
    std::uint64_t screenKeyFailures_ = 0;
    RefusalTally refusals_;
};

}  // namespace corvane
