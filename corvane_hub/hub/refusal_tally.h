// What the server turned away, kind by kind: requests refused (4xx) and
// bodies taken only in part (200 with fields dropped), each kind being a
// route and a status. The first of a kind in a minute is a line of the log,
// so a sender that is refused says so without --verbose yet cannot make the
// log its echo; `doctor` reads the recent ones through /status.
//
// Safe from any thread: connections note refusals wherever they run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text/json_values.h"

namespace corvane {

struct RefusalKind {
    std::string route;  // "POST /statusline"; a path the hub has no route for is "GET (no such path)"
    int status = 0;     // the answer's status: 4xx, or 200 for a body taken in part

    auto operator<=>(const RefusalKind&) const = default;
};

// One kind as counted since the hub started. Times in seconds since 1970.
struct RefusalCount {
    RefusalKind kind;
    std::uint64_t count = 0;
    double lastAt = 0;
    std::string reason;  // the latest one's

    bool operator==(const RefusalCount&) const = default;
};

class RefusalTally {
public:
    // A kind is said at most once in this many seconds.
    static constexpr double kQuietSeconds = 60;
    // Kinds kept at once; past it the one refused longest ago makes room.
    static constexpr std::size_t kMostKinds = 48;
    // What /status reports as recent.
    static constexpr double kRecentSeconds = 3600;

    RefusalTally() = default;
    RefusalTally(const RefusalTally&) = delete;
    RefusalTally& operator=(const RefusalTally&) = delete;

    // Counts one of `kind` for `reason` at `now`; the line to log when it is
    // the first of its kind within kQuietSeconds.
    std::optional<std::string> noted(const RefusalKind& kind, std::string reason, double now);

    // The kinds last seen within `seconds` of `now`, the latest first.
    std::vector<RefusalCount> recent(double now, double seconds) const;

private:
    struct Entry {
        std::uint64_t count = 0;
        double lastAt = 0;
        double saidAt = 0;
        bool said = false;
        std::string reason;
    };
    void makeRoom();  // with mutex_ held

    mutable std::mutex mutex_;  // guards kinds_
    std::map<RefusalKind, Entry> kinds_;
};

// [{"route":…,"status":…,"count":…,"lastAt":…,"reason":…}, …], for /status.
Json refusalsJson(const std::vector<RefusalCount>& counts);
// The same read back, leaving out entries that do not read.
std::vector<RefusalCount> refusalsFromJson(const Json& json);

}  // namespace corvane
