// The server's open connections, HTTP and WebSocket together, and who gets a
// slot when they are many. A graceful stop reaches each one (an idle
// keep-alive connection closes, a request in progress finishes first, a
// screen's WebSocket is closed with "going away"). Their number stays under a
// cap so that idle or hostile connections cannot use up the process's
// descriptors, and admission keeps that cap from locking out ingest: screens
// have a cap of their own, one address holds at most a fair share, and a
// newcomer takes the slot of a connection that waits for nothing (idle
// longest), of the slowest half-sent request head from the busiest address
// (this machine's only for this machine's newcomers), or, for this machine,
// of the body from another machine that has earned the least time, else of
// the oldest screen of another machine. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace corvane {

// Who is at the other end, as far as admission cares.
struct Peer {
    std::string address;    // the IP address as text; one "address" for the fair share
    bool loopback = false;  // this machine: hooks and the local exporter come from here

    bool operator==(const Peer&) const = default;
};

// How many slots each kind of connection may hold.
struct ConnectionShares {
    std::size_t total = std::numeric_limits<std::size_t>::max();
    std::size_t screens = std::numeric_limits<std::size_t>::max();
    // Per address other than loopback.
    std::size_t perAddress = std::numeric_limits<std::size_t>::max();
    std::size_t screensPerAddress = std::numeric_limits<std::size_t>::max();

    bool operator==(const ConnectionShares&) const = default;
};

// The shares for a total of `total` slots: a quarter for screens (a desk of
// wall screens needs a handful), an eighth of the slots for any one address
// and an eighth of the screens; never below what one real client needs.
ConnectionShares sharesFor(std::size_t total);

class ConnectionRegistry {
public:
    enum class StopReason {
        serverStopping,  // finish what is in progress, then close
        makeRoom,        // close now: the slot goes to a newcomer
    };
    // Asks one connection to stop; called outside the registry's lock and
    // must be safe from any thread.
    using Stop = std::function<void(StopReason)>;

    struct Added {
        std::optional<std::uint64_t> id;  // none: refused, and the caller ends the connection at once
        bool full = false;                // refused because no slot could be freed
        bool overShare = false;           // refused because its address holds its share, all of it busy
    };

    explicit ConnectionRegistry(ConnectionShares shares = {});

    // Registers a connection from `peer`; its first request's head counts as
    // arriving from now on.
    // Refused once the server is stopping, or when no slot can be freed (see
    // the file comment); the connection asked to make room is told so.
    Added add(const Peer& peer, Stop stop);
    // The same for work that is no peer's (the hub's own outgoing exchanges):
    // only the total counts.
    Added add(Stop stop);

    // Answered, and waiting for another request: the first to give up its
    // slot (marking an idle one again keeps its place).
    void markIdle(std::uint64_t id);
    // A request's head is arriving; until it is whole, a slow sender may lose
    // its slot to a newcomer.
    void markHeadArriving(std::uint64_t id);
    // A request's body is arriving, and what has come so far earns it the
    // slot until `earned` (a body is cut when that passes). When full, this
    // machine's newcomer takes the slot of another machine's body whose time
    // runs out first: a body that trickles in must not hold ingest out.
    void markBodyArriving(std::uint64_t id, std::chrono::steady_clock::time_point earned);
    // Working on a request: never asked to make room.
    void markBusy(std::uint64_t id);
    // The connection becomes a screen, within the screens' share (a screen of
    // the address holding the most may make room). False, changing nothing,
    // when there is no room, or once the server is stopping.
    bool admitScreen(std::uint64_t id);
    // The connection turned into another kind (an HTTP upgrade to a
    // WebSocket): it keeps its slot and stops through `stop` from now on.
    // False when the server is stopping.
    bool replaceStop(std::uint64_t id, Stop stop);
    void remove(std::uint64_t id);
    // Marks the server stopping and asks every registered connection to stop.
    void stopAll();
    bool stopping() const;
    // Connections that hold a slot (asked to make room: no longer counted).
    std::size_t size() const;
    std::size_t screens() const;
    std::size_t capacity() const { return shares_.total; }

private:
    enum class Phase { idle, headArriving, bodyArriving, busy, screen };
    struct Entry {
        Stop stop;
        Peer peer;
        Phase phase = Phase::headArriving;
        std::uint64_t since = 0;  // order of entering the phase
        std::chrono::steady_clock::time_point earned;  // bodyArriving: the time its body has earned
        bool leaving = false;     // asked to make room: no longer counted
    };
    struct Held {
        std::size_t connections = 0;
        std::size_t screens = 0;
    };
    using Entries = std::map<std::uint64_t, Entry>;

    Entries::iterator chooseVictim(const Peer& newcomer);
    Entries::iterator oldestOf(const std::string& address, Phase phase);
    Entries::iterator longestIdle();
    Entries::iterator slowestHeadOfTheBusiest(const Peer& newcomer);
    Entries::iterator slowestBodyOfAnotherMachine();
    Entries::iterator oldestScreenOfAnotherMachine();
    Entries::iterator screenToMakeRoomFor(const Peer& peer);
    void enter(Entry& entry, Phase phase);
    void release(Entry& entry);
    const Held& heldBy(const Peer& peer) const;

    const ConnectionShares shares_;
    // guards connections_, held_, counted_, screens_, nextId_, nextOrder_, stopping_
    mutable std::mutex mutex_;
    Entries connections_;
    std::unordered_map<std::string, Held> held_;  // counted connections by address (loopback too)
    std::size_t counted_ = 0;
    std::size_t screens_ = 0;
    std::uint64_t nextId_ = 1;
    std::uint64_t nextOrder_ = 1;
    bool stopping_ = false;
};

}  // namespace corvane
