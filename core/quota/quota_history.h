// The plan quota's history: rows shared between the quota as last received and
// every snapshot made from it, so a build neither copies nor compares 2400 rows.
// It is a value: a change makes a new history, and copies never see it.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

// One history row: [update time, five-hour pct or null, seven-day pct or null].
using QuotaRow = std::array<std::optional<double>, 3>;

class QuotaHistory {
public:
    QuotaHistory() = default;
    QuotaHistory(std::vector<QuotaRow> rows);  // NOLINT: a vector of rows is a history
    QuotaHistory(std::initializer_list<QuotaRow> rows) : QuotaHistory(std::vector<QuotaRow>(rows)) {}

    // This history with `row` added at the end and only the newest `maxRows` kept.
    QuotaHistory appendedAndTrimmed(const QuotaRow& row, std::size_t maxRows) const;

    std::size_t size() const { return rows_ ? rows_->size() : 0; }
    bool empty() const { return size() == 0; }
    const QuotaRow* data() const { return rows_ ? rows_->data() : nullptr; }
    const QuotaRow* begin() const { return data(); }
    const QuotaRow* end() const { return data() + size(); }
    const QuotaRow& operator[](std::size_t i) const { return (*rows_)[i]; }
    const QuotaRow& front() const { return rows_->front(); }
    const QuotaRow& back() const { return rows_->back(); }

    // Whether every row has a time and the times never fall, which lets a
    // reader search by time instead of scanning. A history decoded from JSON
    // or made across a clock step back may not be.
    bool timeOrdered() const { return timeOrdered_; }

    // Equal rows; immediate when both share the same rows.
    friend bool operator==(const QuotaHistory& a, const QuotaHistory& b);

private:
    std::shared_ptr<const std::vector<QuotaRow>> rows_;
    bool timeOrdered_ = true;
};

}  // namespace corvane
