// What the health probe reports, handed from the hub's strand to the network
// threads: the hub state publishes it at the end of every turn, and a probe
// reads it without waiting for the strand.
#pragma once

#include <atomic>
#include <cstdint>

namespace corvane {

// Small enough to go as one lock-free word, so a probe never reads the
// figures of different moments. (A flag fits as a bit-field beside a count;
// the check below keeps the word lock-free.)
struct HealthFigures {
    static constexpr std::uint32_t kMaxClients = (1u << 30) - 1;

    std::uint32_t sessions = 0;        // visible sessions
    std::uint32_t clients : 30 = 0;    // connected screens, at most kMaxClients
    bool journalDegraded : 1 = false;  // journal lines cannot be written
    bool historyDegraded : 1 = false;  // the usage history cannot be opened or written

    bool operator==(const HealthFigures&) const = default;
};
static_assert(std::atomic<HealthFigures>::is_always_lock_free);

}  // namespace corvane
