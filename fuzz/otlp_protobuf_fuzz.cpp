// An OTLP body in protobuf as POST /v1/metrics and POST /v1/logs take it,
// plain or gzip: decoded as either signal, and what it gives applied to a
// board that holds its sessions (the events to one mid-turn and waiting).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/board/board.h"
#include "corvane_hub/net/gzip_body.h"
#include "corvane_hub/otlp/otlp_protobuf.h"
#include "corvane_hub/server/checks/request_head.h"

namespace {
constexpr double kNow = 1767607200.0;

void applyPoints(std::string_view body) {
    using namespace corvane;
    auto points = OTLPProtobufDecode::points(body);
    if (!points) return;
    Board board;
    for (const auto& point : *points) {
        board.apply(HookEvent{.sessionID = point.sessionID, .hookEventName = "UserPromptSubmit", .rx = kNow}, kNow);
        board.applyOTLP(point, kNow, kNow);
        board.finishOTLPBurn(point.sessionID, kNow + 60);
    }
    (void)board.totals();
}

void applyEvents(std::string_view body) {
    using namespace corvane;
    auto events = OTLPProtobufDecode::events(body);
    if (!events) return;
    Board board;
    for (const auto& event : *events) {
        for (const char* name : {"UserPromptSubmit", "PreToolUse", "PermissionRequest"}) {
            board.apply(HookEvent{.sessionID = event.sessionID, .hookEventName = name, .rx = kNow, .toolName = "Bash",
                                  .toolUseID = "toolu_01"},
                        kNow);
        }
        board.applyAgentEvent(event, kNow);
        (void)compactJson(toJson(event));
    }
    (void)board.totals();
}

void applyAll(std::string_view body) {
    applyPoints(body);
    applyEvents(body);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    applyAll(body);
    auto inflated = corvane::inflateGzip(body, corvane::kOtlpMetricsBodyLimit);
    if (auto* text = std::get_if<std::string>(&inflated)) applyAll(*text);
    return 0;
}
