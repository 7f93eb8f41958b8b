// Budgets on the alert rail: a budget whose spending reached 80 % or 100 %
// of its day or week is a line on the rail, raised once per period and level
// and resolved when its period ends (or a higher level takes its place). The
// hub works out where each budget stands and hands those facts in; this only
// keeps the lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records/alert.h"

namespace corvane {

// Where one budget stands in its current period.
struct BudgetFact {
    std::string budget;    // which budget and period: "day|2026-01-05|shop-api"
    int level = 0;         // 0 under 80 %, then 80, then 100
    std::string text;      // "shop-api has spent $21.40 today, over its $20 budget"
    double periodEndsAt = 0;  // seconds since 1970

    bool operator==(const BudgetFact&) const = default;
};

class BudgetRail {
public:
    // Takes the budgets' standing at `now`: a budget at a level above its
    // line's raises a new line (resolving the lower one); a line whose budget
    // is no longer at its level, or is gone, is resolved. Returns whether the
    // rail changed.
    bool take(const std::vector<BudgetFact>& facts, double now);
    // Resolves the lines whose period has ended by `now`; whether any was.
    bool expire(double now);
    // When the next open line's period ends; none with no open line.
    std::optional<double> nextChangeAt() const;

    // Every line, oldest first.
    const std::vector<Alert>& alerts() const { return alerts_; }
    // Counts the changes of the lines.
    std::uint64_t revision() const { return revision_; }

    // Lines kept, open and resolved.
    static constexpr std::size_t kCap = 20;

private:
    struct Line {
        std::string budget;
        int level = 0;
        double periodEndsAt = 0;
        std::string alertId;
    };

    void resolve(Line& line, double now);
    void raise(const BudgetFact& fact, double now);

    std::vector<Line> open_;
    std::vector<Alert> alerts_;
    std::uint64_t revision_ = 0;
};

}  // namespace corvane
