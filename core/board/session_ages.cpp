// An ordered set of (group, time, id) with an index by id for moving entries.
#include "core/board/session_ages.h"

#include <limits>

namespace corvane {

void SessionAges::note(const std::string& id, bool gone, std::optional<double> updatedAt) {
    Key key{!gone, updatedAt.value_or(kUnreadable), id};
    auto [it, isNew] = byId_.try_emplace(id, key);
    if (!isNew) {
        if (it->second == key) return;
        order_.erase(it->second);
        it->second = key;
    }
    order_.insert(std::move(key));
}

void SessionAges::erase(const std::string& id) {
    auto it = byId_.find(id);
    if (it == byId_.end()) return;
    order_.erase(it->second);
    byId_.erase(it);
}

void SessionAges::clear() {
    order_.clear();
    byId_.clear();
}

const std::string* SessionAges::oldest() const { return order_.empty() ? nullptr : &std::get<2>(*order_.begin()); }

std::optional<double> SessionAges::longestSilentSince(bool gone) const {
    auto it = order_.lower_bound(Key{!gone, std::numeric_limits<double>::lowest(), ""});
    if (it == order_.end() || std::get<0>(*it) == gone) return std::nullopt;
    return std::get<1>(*it);
}

std::vector<std::string> SessionAges::due(bool gone, const std::function<bool(double updatedAt)>& isDue) const {
    std::vector<std::string> ids;
    // Unreadable times sort first in their group and are never due.
    for (auto it = order_.lower_bound(Key{!gone, kUnreadable, ""}); it != order_.end(); ++it) {
        const auto& [notGone, updatedAt, id] = *it;
        if (notGone == gone) break;
        if (updatedAt == kUnreadable) continue;
        if (!isDue(updatedAt)) break;
        ids.push_back(id);
    }
    return ids;
}

}  // namespace corvane
