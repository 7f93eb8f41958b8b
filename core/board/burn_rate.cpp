// Burn-rate smoothing and its history.
#include "core/board/burn_rate.h"

#include "core/text/numbers.h"

namespace corvane {
namespace {

// Smooth the rate over successive readings. Both weights are written out:
// 1 - 0.7 is 0.30000000000000004 in binary, which tips sums that land on a
// half up by one.
constexpr double kPreviousWeight = 0.7;
constexpr double kInstantWeight = 0.3;

}  // namespace

std::int64_t smoothedBurn(std::optional<std::int64_t> previous, double instantPerMinute) {
    const double rate = previous ? kPreviousWeight * static_cast<double>(*previous) +
                                       kInstantWeight * instantPerMinute
                                 : instantPerMinute;
    return roundClampToInt64(rate);
}

void recordBurn(Tokens& tokens, double rx, std::int64_t burn) {
    tokens.burnPerMin = burn;
    if (!tokens.hist) tokens.hist.emplace();
    auto& hist = *tokens.hist;
    hist.push_back({roundToDecimals(rx, 1), static_cast<double>(burn)});
    if (hist.size() > kMaxBurnHistory) hist.erase(hist.begin(), hist.end() - kMaxBurnHistory);
}

}  // namespace corvane
