// A locked map from connection number to its stop request and idle order.
#include "corvane_hub/net/connection_registry.h"

#include <vector>

namespace corvane {

ConnectionRegistry::ConnectionRegistry(std::size_t capacity) : capacity_(capacity) {}

ConnectionRegistry::Added ConnectionRegistry::add(Stop stop) {
    std::optional<Stop> evicted;
    Added added;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return added;
        if (connections_.size() - leaving_ >= capacity_) {
            evicted = evictLongestIdle();
            if (!evicted) {
                added.full = true;
                return added;
            }
        }
        added.id = nextId_++;
        connections_.emplace(*added.id, Entry{.stop = std::move(stop)});
    }
    // Outside the lock: a stop may finish its connection at once.
    if (evicted) (*evicted)();
    return added;
}

std::optional<ConnectionRegistry::Stop> ConnectionRegistry::evictLongestIdle() {
    Entry* longest = nullptr;
    for (auto& [id, entry] : connections_) {
        if (entry.leaving || !entry.idleSince) continue;
        if (!longest || *entry.idleSince < *longest->idleSince) longest = &entry;
    }
    if (!longest) return std::nullopt;
    longest->leaving = true;
    ++leaving_;
    return longest->stop;
}

void ConnectionRegistry::markIdle(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it != connections_.end() && !it->second.idleSince) it->second.idleSince = nextIdleOrder_++;
}

void ConnectionRegistry::markBusy(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it != connections_.end()) it->second.idleSince.reset();
}

bool ConnectionRegistry::replaceStop(std::uint64_t id, Stop stop) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (stopping_ || it == connections_.end()) return false;
    it->second.stop = std::move(stop);
    it->second.idleSince.reset();
    return true;
}

void ConnectionRegistry::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    if (it->second.leaving) --leaving_;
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
    for (auto& stop : stops) stop();
}

bool ConnectionRegistry::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

std::size_t ConnectionRegistry::size() const {
    std::lock_guard lock(mutex_);
    return connections_.size() - leaving_;
}

}  // namespace corvane
