// Counting wrong screen keys by address, and their lines.
#include "corvane_hub/pairing/key_failures.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace corvane {
namespace {

// Addresses named in a window's line; the rest are summed.
constexpr std::size_t kNamedAddresses = 3;

std::string wrongKeys(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " wrong screen key" : " wrong screen keys");
}

}  // namespace

KeyFailureTally::KeyFailureTally(std::size_t maxAddresses) : maxAddresses_(maxAddresses) {}

KeyFailureTally::Noted KeyFailureTally::record(std::string_view address) {
    Noted noted{.windowOpened = ++inWindow_ == 1};
    if (auto known = addresses_.find(address); known != addresses_.end()) {
        ++known->second;
    } else if (addresses_.size() < maxAddresses_) {
        addresses_.emplace(std::string(address), 1);
        ++saidInWindow_;
        noted.line = "pairing: a screen at " + std::string(address) +
                     " gave a wrong screen key (an old one, or a guess); wrong keys are counted, once a minute here "
                     "and in /metrics";
    } else {
        ++others_;
    }
    return noted;
}

std::optional<std::string> KeyFailureTally::closeWindow() {
    std::optional<std::string> line;
    if (inWindow_ > saidInWindow_) {
        std::vector<std::pair<std::string, std::uint64_t>> busiest;
        for (const auto& [address, count] : addresses_) {
            if (count > 0) busiest.emplace_back(address, count);
        }
        std::stable_sort(busiest.begin(), busiest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        std::uint64_t rest = others_;
        std::string named;
        for (std::size_t i = 0; i < busiest.size(); ++i) {
            if (i >= kNamedAddresses) {
                rest += busiest[i].second;
                continue;
            }
            named += (named.empty() ? "" : ", ") + busiest[i].first + ": " + std::to_string(busiest[i].second);
        }
        if (rest > 0) named += (named.empty() ? "" : ", ") + std::to_string(rest) + " from other addresses";
        line = "pairing: " + wrongKeys(inWindow_) + " in the last minute (" + named + ")";
    }
    // Addresses quiet through the window are forgotten; the others start the next at zero.
    std::erase_if(addresses_, [](const auto& entry) { return entry.second == 0; });
    for (auto& [address, count] : addresses_) count = 0;
    others_ = 0;
    inWindow_ = 0;
    saidInWindow_ = 0;
    return line;
}

}  // namespace corvane
