// A status line body as POST /statusline takes it: decoded, merged into the
// quota, and its cost applied to a session.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/board/board.h"
#include "core/quota/quota.h"

namespace {
constexpr double kNow = 1767607200.0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    auto payload = decodeStatuslinePayload(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!payload) return 0;
    auto first = mergeQuota(std::nullopt, *payload, kNow);
    (void)mergeQuota(first, *payload, kNow + 30);
    if (payload->sessionID && payload->cost && payload->cost->totalCostUSD) {
        Board board;
        board.apply(HookEvent{.sessionID = payload->sessionID, .hookEventName = "Stop", .rx = kNow}, kNow);
        board.applyStatuslineCost(*payload->sessionID, *payload->cost->totalCostUSD);
        (void)board.totals();
    }
    return 0;
}
