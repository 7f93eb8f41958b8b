// A locked map from connection number to its peer, phase and stop request,
// with counts by address. Choosing whom to ask to make room walks the map,
// which happens only when the server is full.
#include "corvane_hub/net/connection_registry.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace corvane {

ConnectionShares sharesFor(std::size_t total) {
    ConnectionShares shares{.total = total};
    shares.screens = std::max<std::size_t>(1, total / 4);
    shares.perAddress = std::max<std::size_t>(4, total / 8);
    shares.screensPerAddress = std::max<std::size_t>(2, shares.screens / 8);
    return shares;
}

ConnectionRegistry::ConnectionRegistry(ConnectionShares shares) : shares_(shares) {}

ConnectionRegistry::Added ConnectionRegistry::add(const Peer& peer, Stop stop) {
    Stop evicted;
    Added added;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return added;
        auto victim = connections_.end();
        if (!peer.loopback && heldBy(peer).connections >= shares_.perAddress) {
            // One address past its share makes room among its own, or waits.
            victim = oldestOf(peer.address, Phase::idle);
            if (victim == connections_.end()) victim = oldestOf(peer.address, Phase::headArriving);
            if (victim == connections_.end()) {
                added.overShare = true;
                return added;
            }
        } else if (counted_ >= shares_.total) {
            victim = chooseVictim(peer);
            if (victim == connections_.end()) {
                added.full = true;
                return added;
            }
        }
        if (victim != connections_.end()) {
            release(victim->second);
            victim->second.leaving = true;
            evicted = victim->second.stop;
        }
        added.id = nextId_++;
        Entry& entry = connections_.emplace(*added.id, Entry{.stop = std::move(stop), .peer = peer}).first->second;
        ++counted_;
        ++held_[peer.address].connections;
        // Its first request begins as it comes in: until that request's head
        // is whole, it gives way as a half-sent one does, newest last.
        enter(entry, Phase::headArriving);
    }
    // Outside the lock: a stop may finish its connection at once.
    if (evicted) evicted(StopReason::makeRoom);
    return added;
}

ConnectionRegistry::Added ConnectionRegistry::add(Stop stop) { return add(Peer{.loopback = true}, std::move(stop)); }

ConnectionRegistry::Entries::iterator ConnectionRegistry::chooseVictim(const Peer& newcomer) {
    auto victim = longestIdle();
    if (victim == connections_.end()) victim = slowestHeadOfTheBusiest(newcomer);
    // This machine's hooks and exporter always find a slot: another
    // machine's slow body goes before its screens, which cost nothing.
    if (victim == connections_.end() && newcomer.loopback) victim = slowestBodyOfAnotherMachine();
    if (victim == connections_.end() && newcomer.loopback) victim = oldestScreenOfAnotherMachine();
    return victim;
}

ConnectionRegistry::Entries::iterator ConnectionRegistry::oldestOf(const std::string& address, Phase phase) {
    auto oldest = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        const Entry& entry = it->second;
        if (entry.leaving || entry.phase != phase || entry.peer.address != address) continue;
        if (oldest == connections_.end() || entry.since < oldest->second.since) oldest = it;
    }
    return oldest;
}

ConnectionRegistry::Entries::iterator ConnectionRegistry::longestIdle() {
    auto oldest = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        const Entry& entry = it->second;
        if (entry.leaving || entry.phase != Phase::idle) continue;
        if (oldest == connections_.end() || entry.since < oldest->second.since) oldest = it;
    }
    return oldest;
}

ConnectionRegistry::Entries::iterator ConnectionRegistry::slowestHeadOfTheBusiest(const Peer& newcomer) {
    // The most connections held first, then the head that began earliest.
    auto rank = [this](const Entry& entry) {
        return std::tuple(held_.at(entry.peer.address).connections, ~entry.since);
    };
    auto chosen = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        const Entry& entry = it->second;
        if (entry.leaving || entry.phase != Phase::headArriving) continue;
        // Another machine's newcomer never cuts this machine's request short:
        // a hook's head is in progress from the moment it is accepted.
        if (entry.peer.loopback && !newcomer.loopback) continue;
        if (chosen == connections_.end() || rank(entry) > rank(chosen->second)) chosen = it;
    }
    return chosen;
}

ConnectionRegistry::Entries::iterator ConnectionRegistry::slowestBodyOfAnotherMachine() {
    auto slowest = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        const Entry& entry = it->second;
        if (entry.leaving || entry.phase != Phase::bodyArriving || entry.peer.loopback) continue;
        if (slowest == connections_.end() || entry.earned < slowest->second.earned) slowest = it;
    }
    return slowest;
}

ConnectionRegistry::Entries::iterator ConnectionRegistry::oldestScreenOfAnotherMachine() {
    auto oldest = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        const Entry& entry = it->second;
        if (entry.leaving || entry.phase != Phase::screen || entry.peer.loopback) continue;
        if (oldest == connections_.end() || entry.since < oldest->second.since) oldest = it;
    }
    return oldest;
}

ConnectionRegistry::Entries::iterator ConnectionRegistry::screenToMakeRoomFor(const Peer& peer) {
    // The address with the most screens gives up its oldest, as long as it
    // still holds as many as `peer` then does: no swapping back and forth.
    std::size_t mine = heldBy(peer).screens;
    const std::string* busiest = nullptr;
    std::size_t most = 0;
    for (const auto& [address, held] : held_) {
        if (held.screens > most) {
            busiest = &address;
            most = held.screens;
        }
    }
    if (!busiest || *busiest == peer.address || most <= mine + 1) return connections_.end();
    return oldestOf(*busiest, Phase::screen);
}

void ConnectionRegistry::enter(Entry& entry, Phase phase) {
    if (entry.phase == phase && entry.since != 0) return;  // keeps its place
    if (!entry.leaving) {
        Held& held = held_[entry.peer.address];
        if (entry.phase == Phase::screen) {
            --screens_;
            --held.screens;
        }
        if (phase == Phase::screen) {
            ++screens_;
            ++held.screens;
        }
    }
    entry.phase = phase;
    entry.since = nextOrder_++;
}

void ConnectionRegistry::release(Entry& entry) {
    if (entry.leaving) return;
    --counted_;
    auto held = held_.find(entry.peer.address);
    --held->second.connections;
    if (entry.phase == Phase::screen) {
        --screens_;
        --held->second.screens;
    }
    if (held->second.connections == 0) held_.erase(held);
}

const ConnectionRegistry::Held& ConnectionRegistry::heldBy(const Peer& peer) const {
    static const Held kNone;
    auto held = held_.find(peer.address);
    return held == held_.end() ? kNone : held->second;
}

void ConnectionRegistry::markIdle(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    if (auto it = connections_.find(id); it != connections_.end()) enter(it->second, Phase::idle);
}

void ConnectionRegistry::markHeadArriving(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    if (auto it = connections_.find(id); it != connections_.end()) enter(it->second, Phase::headArriving);
}

void ConnectionRegistry::markBodyArriving(std::uint64_t id, std::chrono::steady_clock::time_point earned) {
    std::lock_guard lock(mutex_);
    if (auto it = connections_.find(id); it != connections_.end()) {
        enter(it->second, Phase::bodyArriving);
        it->second.earned = earned;
    }
}

void ConnectionRegistry::markBusy(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    if (auto it = connections_.find(id); it != connections_.end()) enter(it->second, Phase::busy);
}

bool ConnectionRegistry::admitScreen(std::uint64_t id) {
    Stop evicted;
    {
        std::lock_guard lock(mutex_);
        auto it = connections_.find(id);
        if (stopping_ || it == connections_.end() || it->second.leaving) return false;
        const Peer& peer = it->second.peer;
        if (!peer.loopback && heldBy(peer).screens >= shares_.screensPerAddress) return false;
        if (screens_ >= shares_.screens) {
            auto victim = screenToMakeRoomFor(peer);
            if (victim == connections_.end()) return false;
            release(victim->second);
            victim->second.leaving = true;
            evicted = victim->second.stop;
        }
        enter(it->second, Phase::screen);
    }
    if (evicted) evicted(StopReason::makeRoom);
    return true;
}

bool ConnectionRegistry::replaceStop(std::uint64_t id, Stop stop) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (stopping_ || it == connections_.end()) return false;
    it->second.stop = std::move(stop);
    return true;
}

void ConnectionRegistry::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    release(it->second);
    connections_.erase(it);
}

void ConnectionRegistry::stopAll() {
    std::vector<Stop> stops;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [id, entry] : connections_) stops.push_back(entry.stop);
    }
    // Called outside the lock: a stop may finish its connection at once.
    for (auto& stop : stops) stop(StopReason::serverStopping);
}

bool ConnectionRegistry::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

std::size_t ConnectionRegistry::size() const {
    std::lock_guard lock(mutex_);
    return counted_;
}

std::size_t ConnectionRegistry::screens() const {
    std::lock_guard lock(mutex_);
    return screens_;
}

}  // namespace corvane
