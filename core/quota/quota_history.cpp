// The shared, immutable quota history.
#include "core/quota/quota_history.h"

#include <algorithm>

namespace corvane {
namespace {

bool follows(const QuotaRow& earlier, const QuotaRow& later) {
    return earlier[0] && later[0] && *earlier[0] <= *later[0];
}

bool timeOrdered(const std::vector<QuotaRow>& rows) {
    if (rows.empty()) return true;
    if (!rows.front()[0]) return false;
    return std::adjacent_find(rows.begin(), rows.end(),
                              [](const QuotaRow& a, const QuotaRow& b) { return !follows(a, b); }) == rows.end();
}

}  // namespace

QuotaHistory::QuotaHistory(std::vector<QuotaRow> rows) : timeOrdered_(corvane::timeOrdered(rows)) {
    if (!rows.empty()) rows_ = std::make_shared<const std::vector<QuotaRow>>(std::move(rows));
}

QuotaHistory QuotaHistory::appendedAndTrimmed(const QuotaRow& row, std::size_t maxRows) const {
    if (maxRows == 0) return {};
    const std::size_t kept = std::min(size(), maxRows - 1);
    std::vector<QuotaRow> rows;
    rows.reserve(kept + 1);
    rows.insert(rows.end(), end() - kept, end());
    rows.push_back(row);
    QuotaHistory next;
    // Dropping the oldest rows keeps the order, so only the new row needs checking.
    next.timeOrdered_ = kept == 0 ? row[0].has_value() : timeOrdered_ && follows(back(), row);
    next.rows_ = std::make_shared<const std::vector<QuotaRow>>(std::move(rows));
    return next;
}

bool operator==(const QuotaHistory& a, const QuotaHistory& b) {
    if (a.rows_ == b.rows_) return true;
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace corvane
