// Counting each session once over the rows it worked in.
#include "core/usage/session_tally.h"

#include <algorithm>

namespace corvane {

void SessionTally::add(const UsageRow& row) {
    named_.insert(row.sessionIDs.begin(), row.sessionIDs.end());
    const auto named = static_cast<std::int64_t>(row.sessionIDs.size());
    unnamed_ += std::max<std::int64_t>(0, row.figures.sessions - named);
}

}  // namespace corvane
