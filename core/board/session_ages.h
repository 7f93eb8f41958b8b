// The board's sessions in the order they went silent, gone ones apart. Every
// event ages the board, forgets long-gone sessions and, on a full board,
// evicts one; with this order each of those looks only at the sessions it
// touches instead of walking (and parsing the times of) the whole board.
#pragma once

#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace corvane {

class SessionAges {
public:
    // Files `id` (or moves it) under its group and the time it was last heard
    // from; none when that time is unreadable, which counts as the oldest.
    void note(const std::string& id, bool gone, std::optional<double> updatedAt);
    void erase(const std::string& id);
    void clear();
    std::size_t size() const { return byId_.size(); }

    // The session to make room with: a gone one before any other, and within a
    // group the one silent longest. None when empty.
    const std::string* oldest() const;

    // The time of the one in `gone`'s group silent longest among those with a
    // readable time; none when there is none.
    std::optional<double> longestSilentSince(bool gone) const;

    // Ids of one group, silent longest first, whose readable time `isDue`
    // accepts; the walk ends at the first it refuses, so `isDue` must accept
    // every time up to some point and none after it.
    std::vector<std::string> due(bool gone, const std::function<bool(double updatedAt)>& isDue) const;

private:
    static constexpr double kUnreadable = -std::numeric_limits<double>::infinity();
    // Gone first (false < true), then time, then id for a strict order.
    using Key = std::tuple<bool, double, std::string>;

    std::set<Key> order_;
    std::unordered_map<std::string, Key> byId_;
};

}  // namespace corvane
