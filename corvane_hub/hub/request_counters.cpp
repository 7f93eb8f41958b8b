// Counting answers under one short lock.
#include "corvane_hub/hub/request_counters.h"

namespace corvane {

void RequestCounters::answered(std::string_view method, std::string_view target, int status) {
    if (status >= 400) {
        std::lock_guard lock(mutex_);
        ++refusalsByStatus_[status];
        return;
    }
    if (method != "POST") return;
    std::string_view path = target.substr(0, target.find('?'));
    std::lock_guard lock(mutex_);
    auto it = eventsByRoute_.find(path);
    if (it == eventsByRoute_.end()) it = eventsByRoute_.emplace(std::string(path), 0).first;
    ++it->second;
}

void RequestCounters::screenKeyFailed() {
    std::lock_guard lock(mutex_);
    ++screenKeyFailures_;
}

std::uint64_t RequestCounters::screenKeyFailures() const {
    std::lock_guard lock(mutex_);
    return screenKeyFailures_;
}

std::map<std::string, std::uint64_t> RequestCounters::eventsByRoute() const {
    std::lock_guard lock(mutex_);
    return {eventsByRoute_.begin(), eventsByRoute_.end()};
}

std::map<int, std::uint64_t> RequestCounters::refusalsByStatus() const {
    std::lock_guard lock(mutex_);
    return refusalsByStatus_;
}

}  // namespace corvane
