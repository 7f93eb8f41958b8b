// telemetry.json as a start reads it: decoded, each session put back on a
// board whose burn then moves on, and what decodes writes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/board/board.h"
#include "core/board/telemetry_checkpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    auto checkpoint = decodeTelemetryCheckpoint(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!checkpoint) return 0;
    if (decodeTelemetryCheckpoint(compactJson(toJson(*checkpoint))) != checkpoint) std::abort();
    Board board;
    for (const SessionTelemetry& saved : checkpoint->sessions) board.restoreTelemetry(saved);
    board.refreshBurnRates(checkpoint->at + 30);
    (void)board.totals();
    (void)board.telemetry();
    return 0;
}
