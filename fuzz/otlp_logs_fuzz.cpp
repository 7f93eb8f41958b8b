// A logs body as POST /v1/logs takes it, plain or gzip: decoded, and the
// agent's events applied to a board whose session is mid-turn and waiting,
// then written as journal lines and read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/board/board.h"
#include "core/board/otlp_logs.h"
#include "corvane_hub/net/gzip_body.h"
#include "corvane_hub/server/checks/request_head.h"

namespace {
constexpr double kNow = 1767607200.0;

void applyAll(std::string_view body) {
    using namespace corvane;
    auto events = OTLPLogsDecode::events(body);
    if (!events) return;
    Board board;
    for (const auto& event : *events) {
        for (const char* name : {"UserPromptSubmit", "PreToolUse", "PermissionRequest"}) {
            board.apply(HookEvent{.sessionID = event.sessionID, .hookEventName = name, .rx = kNow, .toolName = "Bash",
                                  .toolUseID = "toolu_01"},
                        kNow);
        }
        board.applyAgentEvent(event, kNow);
        auto line = parseJson(compactJson(toJson(event)));
        if (line && isAgentEventJson(*line)) {
            if (auto again = agentEventFromJson(*line)) board.applyAgentEvent(*again, kNow + 1);
        }
    }
    (void)board.totals();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    applyAll(body);
    auto inflated = corvane::inflateGzip(body, corvane::kOtlpLogsBodyLimit);
    if (auto* text = std::get_if<std::string>(&inflated)) applyAll(*text);
    return 0;
}
