// A hook body as POST /webhooks/claude takes it: stamped, decoded, applied to
// a board, and the board assessed and encoded as a snapshot. The quick reader
// that stamping uses must accept only what the full parser accepts, and build
// the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/agent/hook_stamping.h"
#include "core/assessment/snapshot_builder.h"
#include "core/board/board.h"
#include "core/text/json_reader.h"

namespace {
constexpr double kNow = 1767607200.0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    std::string_view body(reinterpret_cast<const char*>(data), size);
    if (auto quick = readObjectKeeping(body, nullptr)) {
        auto full = parseJson(body);
        if (!full || *full != *quick || full->dump() != quick->dump()) __builtin_trap();
    }
    auto stamped = stampHookBody(body, kNow);
    if (!stamped) return 0;
    if (decodeHookEvent(stamped->line) != stamped->event) __builtin_trap();  // the journal must replay what was applied
    // Replay slims each line again: that must change nothing.
    auto again = stampHookBody(stamped->line, kNow);
    if (!again || again->line != stamped->line) __builtin_trap();
    SnapshotBuilder builder(Board(HubConfig()), HubConfig(), "fuzz");
    builder.board().apply(stamped->event, kNow);
    builder.board().apply(stamped->event, kNow + 90);
    (void)builder.build(kNow + 600).encoded();
    return 0;
}
