// Fleet totals: one record summing every session that is not gone.
#pragma once

#include <cstdint>
#include <optional>

#include "core/text/json_values.h"

namespace corvane {

struct Totals {
    std::int64_t working = 0;
    std::int64_t blocked = 0;
    std::int64_t idle = 0;
    std::int64_t burnPerMin = 0;  // output tokens per minute, summed
    std::int64_t sessionOut = 0;  // output tokens, summed
    double costUSD = 0;           // US dollars, rounded to cents

    bool operator==(const Totals&) const = default;
};

// All six keys, always.
Json toJson(const Totals& totals);
std::optional<Totals> totalsFromJson(const Json& json);

}  // namespace corvane
