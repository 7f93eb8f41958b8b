// What the accept loop says about the newcomers it refuses: once a streak, and
// not again within a quiet time of the last notice, so that a flood that
// keeps coming back (each of its connections evicted, admitted, refused
// again) cannot make the log its echo, nor stall the hub on a standard error
// that is read slowly. Not thread-safe: the accept loop's own.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace corvane {

class RefusalNotices {
public:
    using Clock = std::chrono::steady_clock;
    // A notice is said at most once in this time; so is each address's.
    static constexpr auto kQuiet = std::chrono::minutes(1);
    // Addresses kept track of at once: a streak is said for the first few.
    static constexpr std::size_t kMostAddresses = 16;

    // Each returns the line to log, if any. Every slot is busy (a warning):
    std::optional<std::string> full(std::size_t slots, Clock::time_point now);
    // `address` holds its share, all of it busy (a warning):
    std::optional<std::string> overShare(const std::string& address, Clock::time_point now);
    // A newcomer got a slot: that the hub accepts again, after a streak that was said.
    std::optional<std::string> admitted();

private:
    bool refusing_ = false;   // the last newcomer was refused for want of a slot
    bool saidFull_ = false;   // and that streak was said
    std::optional<Clock::time_point> fullSaidAt_;
    std::map<std::string, Clock::time_point> addressSaidAt_;
};

}  // namespace corvane
