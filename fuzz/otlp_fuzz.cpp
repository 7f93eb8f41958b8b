// A metrics body as POST /v1/metrics takes it, plain or gzip: decoded, and
// the points applied to a board that holds their sessions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/board/board.h"
#include "core/board/otlp.h"
#include "corvane_hub/net/gzip_body.h"
#include "corvane_hub/server/checks/request_head.h"

namespace {
constexpr double kNow = 1767607200.0;

void applyAll(std::string_view body) {
    using namespace corvane;
    auto points = OTLPDecode::points(body);
    if (!points) return;
    Board board;
    for (const auto& point : *points) {
        board.apply(HookEvent{.sessionID = point.sessionID, .hookEventName = "UserPromptSubmit", .rx = kNow}, kNow);
        board.applyOTLP(point, kNow, kNow);
        board.finishOTLPBurn(point.sessionID, kNow + 60);
    }
    (void)board.totals();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    applyAll(body);
    auto inflated = corvane::inflateGzip(body, corvane::kOtlpMetricsBodyLimit);
    if (auto* text = std::get_if<std::string>(&inflated)) applyAll(*text);
    return 0;
}
