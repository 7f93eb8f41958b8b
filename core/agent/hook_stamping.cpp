// One parse per hook: the object slimmed in place is both the journal's line
// and the event.
#include "core/agent/hook_stamping.h"

#include "core/agent/hook_slimming.h"
#include "core/text/json_values.h"

namespace corvane {

std::optional<StampedHook> stampHookBody(std::string_view body, double now) {
    // Whoever sent it (the forwarder slims already, curl does not), only what
    // the board shows is kept, with its secrets hidden.
    auto json = readSlimHookObject(body);
    if (!json) return std::nullopt;
    (*json)["_rx"] = now;
    // The line and the event are one document: the object as written is what
    // the journal keeps, and decoding it needs no second parse of those bytes.
    // Written first, the object's texts then move into the event. Slimming
    // drops more than the stamp adds, so the body's size mostly holds the line.
    std::string line;
    line.reserve(body.size());
    appendCompactJson(line, *json);
    auto event = hookEventFromJson(std::move(*json));
    if (!event || !withinHookLimits(*event)) return std::nullopt;
    return StampedHook{std::move(*event), std::move(line)};
}

}  // namespace corvane
