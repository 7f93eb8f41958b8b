// A hook body as it arrives, made ready for the hub: slimmed to what the
// board shows, secrets hidden, stamped with the time it was received.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/hook_event.h"

namespace corvane {

// The largest hook body the hub takes; the forwarder slims to fit it.
inline constexpr std::size_t kHookBodyLimit = 64000;

// The parsed object slimmed to what the board shows, secrets hidden
// (core/agent/hook_slimming.h), stamped with "_rx" = `now` (replacing the
// sender's), written back compactly, and decoded from exactly those bytes.
// None when the body is not a JSON object (or is nested too deep to parse),
// or when its session id or cwd is over the hub's limits.
struct StampedHook {
    HookEvent event;
    std::string line;  // what the journal keeps
};
std::optional<StampedHook> stampHookBody(std::string_view body, double now);

}  // namespace corvane
