// A locked map from connection number to its stop request.
#include "corvane_hub/connection_registry.h"

#include <vector>

namespace corvane {

std::optional<std::uint64_t> ConnectionRegistry::add(Stop stop) {
    std::lock_guard lock(mutex_);
    if (stopping_) return std::nullopt;
    std::uint64_t id = nextId_++;
    connections_.emplace(id, std::move(stop));
    return id;
}

void ConnectionRegistry::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    connections_.erase(id);
}

void ConnectionRegistry::stopAll() {
    std::vector<Stop> stops;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [id, stop] : connections_) stops.push_back(stop);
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
    return connections_.size();
}

}  // namespace corvane
