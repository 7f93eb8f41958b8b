// The output-token burn rate that hook counts and OTLP counters share: one
// smoothing rule and one bounded history.
#pragma once

#include <cstdint>
#include <optional>

#include "core/records/session.h"

namespace corvane {

// Tokens per minute, whole: the instant rate when there is no previous one,
// else 0.7 of the previous plus 0.3 of the instant rate.
std::int64_t smoothedBurn(std::optional<std::int64_t> previous, double instantPerMinute);

// Sets `tokens.burnPerMin` to `burn` and appends [rx to 0.1 s, burn] to the
// history, keeping its newest kMaxBurnHistory points.
void recordBurn(Tokens& tokens, double rx, std::int64_t burn);

}  // namespace corvane
