// The accept loop's notices, paced by the time each was last said.
#include "corvane_hub/server/checks/refusal_notices.h"

#include <iterator>

namespace corvane {

// Decides which slot refusals become log lines, from the caller's clock and remembered times. A
// full streak runs from the first refusal in full to the next admitted, which announces recovery
// only if the streak was announced. With full at 0 s, admitted at 10 s, full at 20 s and admitted
// at 30 s, only the first two speak.
std::optional<std::string> RefusalNotices::full(std::size_t slots, Clock::time_point now) {
    if (refusing_) return std::nullopt;
    refusing_ = true;
    if (fullSaidAt_ && now - *fullSaidAt_ < kQuiet) return std::nullopt;
    fullSaidAt_ = now;
    saidFull_ = true;
    return "connections: all " + std::to_string(slots) + " slots are busy; refusing new ones until one is free";
}

std::optional<std::string> RefusalNotices::overShare(const std::string& address, Clock::time_point now) {
    auto said = addressSaidAt_.find(address);
    if (said != addressSaidAt_.end() && now - said->second < kQuiet) return std::nullopt;
    // Entries past their quiet time are dropped only when a new address finds the map full. If
    // none can go, the newcomer is neither logged nor stored, which bounds the map.
    if (said == addressSaidAt_.end() && addressSaidAt_.size() >= kMostAddresses) {
        for (auto it = addressSaidAt_.begin(); it != addressSaidAt_.end();) {
            it = now - it->second >= kQuiet ? addressSaidAt_.erase(it) : std::next(it);
        }
        if (addressSaidAt_.size() >= kMostAddresses) return std::nullopt;
    }
    addressSaidAt_[address] = now;
    return "connections: " + address + " holds its share of slots, all busy; refusing more from it";
}

std::optional<std::string> RefusalNotices::admitted() {
    bool said = refusing_ && saidFull_;
    refusing_ = false;
    if (said) saidFull_ = false;
    if (!said) return std::nullopt;
    return "connections: accepting again";
}

}  // namespace corvane
