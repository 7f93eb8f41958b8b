// Sessions counted once across the rows a line of the report sums: a session
// that changed model or worked past midnight has a row for each, and counts in
// each of them, but only once in their sum.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/usage/usage_cell.h"

namespace corvane {

// Holds views of the rows' ids: the rows must outlive it.
class SessionTally {
public:
    void add(const UsageRow& row);
    // The distinct sessions the rows name, and those counted in rows kept
    // before the history named them (which cannot be told apart, so add up).
    std::int64_t count() const;

private:
    std::vector<std::string_view> named_;
    std::int64_t unnamed_ = 0;
};

}  // namespace corvane
