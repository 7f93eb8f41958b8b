// Journal content as start-up replays it: the kept tail of an over-long file,
// then each line decoded, as a hook body or one of the agent's events, and
// applied to the board.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/board/board.h"
#include "core/agent/agent_event.h"
#include "core/records/hook_event.h"
#include "corvane_hub/store/event_log.h"

namespace {
constexpr double kNow = 1767607200.0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    std::string_view content(reinterpret_cast<const char*>(data), size);
    content = journalTail(content, content.size() / 2 + 1);
    Board board;
    while (!content.empty()) {
        auto end = content.find('\n');
        std::string_view line = content.substr(0, end);
        auto json = parseJson(line);
        if (json && isAgentEventJson(*json)) {
            if (auto event = agentEventFromJson(*json)) board.applyAgentEvent(*event, kNow);
        } else if (auto event = json ? hookEventFromJson(*json) : std::nullopt) {
            board.apply(*event, event->rx.value_or(kNow));
        }
        if (end == std::string_view::npos) break;
        content.remove_prefix(end + 1);
    }
    (void)board.visibleSessions();
    (void)board.sweepStale(kNow + 7200);
    return 0;
}
