// The server's open connections, HTTP and WebSocket together: a graceful stop
// reaches each one (an idle keep-alive connection closes, a request in progress
// finishes first, a screen's WebSocket is closed with "going away"), and their
// number stays under a cap, so idle or hostile connections cannot use up the
// process's descriptors and lock out a hook that needs an answer. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

namespace corvane {

class ConnectionRegistry {
public:
    // Asks one connection to stop (an idle one at once, a busy one after its
    // answer); must be safe to call from any thread.
    using Stop = std::function<void()>;

    struct Added {
        std::optional<std::uint64_t> id;  // none: refused, and the caller ends the connection at once
        bool full = false;                // refused because every slot holds a busy connection
    };

    explicit ConnectionRegistry(std::size_t capacity = std::numeric_limits<std::size_t>::max());

    // Registers a busy connection. When `capacity` are open, the one that has
    // been idle longest is asked to stop and no longer counts; when none is
    // idle, the new one is refused. Refused too once the server is stopping.
    Added add(Stop stop);
    // Waiting for a request (an evictable slot; marking an idle one again
    // keeps its place) or working on one.
    void markIdle(std::uint64_t id);
    void markBusy(std::uint64_t id);
    // The connection turned into another kind (an HTTP upgrade to a
    // WebSocket): it keeps its slot, stays busy, and stops through `stop` from
    // now on. False when the server is stopping.
    bool replaceStop(std::uint64_t id, Stop stop);
    void remove(std::uint64_t id);
    // Marks the server stopping and asks every registered connection to stop.
    void stopAll();
    bool stopping() const;
    // Connections that hold a slot (asked to make room: no longer counted).
    std::size_t size() const;
    std::size_t capacity() const { return capacity_; }

private:
    struct Entry {
        Stop stop;
        std::optional<std::uint64_t> idleSince;  // order of going idle; none while busy
        bool leaving = false;                    // asked to stop to make room
    };
    std::optional<Stop> evictLongestIdle();

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Entry> connections_;
    std::size_t leaving_ = 0;
    std::uint64_t nextId_ = 1;
    std::uint64_t nextIdleOrder_ = 1;
    bool stopping_ = false;
};

}  // namespace corvane
