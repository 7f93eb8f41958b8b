// Counting each session once over the rows it worked in.
#include "core/usage/session_tally.h"

#include <algorithm>

namespace corvane {

void SessionTally::add(const UsageRow& row) {
    named_.insert(named_.end(), row.sessionIDs.begin(), row.sessionIDs.end());
    const auto named = static_cast<std::int64_t>(row.sessionIDs.size());
    unnamed_ += std::max<std::int64_t>(0, row.figures.sessions - named);
}

std::int64_t SessionTally::count() const {
    // A sorted copy is cheaper than a set while adding: a year's rows name tens of thousands.
    std::vector<std::string_view> ids = named_;
    std::sort(ids.begin(), ids.end());
    const auto distinct = std::unique(ids.begin(), ids.end()) - ids.begin();
    return static_cast<std::int64_t>(distinct) + unnamed_;
}

}  // namespace corvane
