// Burn-rate smoothing and its history.
#include "core/burn_rate.h"

#include "core/numbers.h"

namespace corvane {
namespace {

constexpr double kPreviousWeight = 0.7;  // smooths the rate over successive readings

}  // namespace

std::int64_t smoothedBurn(std::optional<std::int64_t> previous, double instantPerMinute) {
    const double rate = previous ? kPreviousWeight * static_cast<double>(*previous) +
                                       (1 - kPreviousWeight) * instantPerMinute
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
