// The hub's controls for machines without a desktop, and for scripts: the
// keys that GET /control reports and POST /control sets, one row each in one
// table. A request is checked whole before anything changes; then each key is
// set through the same hub state operation the tray uses, so every screen and
// the tray's check marks follow.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/text/json_values.h"
#include "corvane_hub/hub/hub_state.h"

namespace corvane {

struct ControlKey {
    std::string_view name;
    // The key's value in the hub now. Call inside the hub's serialised context.
    Json (*read)(const HubState& state);
    // Why `value` cannot be set, naming the key; none when it can. Pure.
    // Null for a key that can only be read.
    std::optional<std::string> (*check)(const Json& value);
    // Sets a value that passed `check`, with its broadcast when screens show
    // it (the notification switch has none). Call inside the hub's
    // serialised context.
    void (*apply)(HubState& state, const Json& value);
};

// Every key, in the order a request sets them: pausing comes last, so the one
// paused snapshot (or the broadcast on resuming) carries the other changes.
std::span<const ControlKey> controlKeys();

// One key to set and its value, checked.
struct ControlChange {
    std::string key;
    Json value;

    bool operator==(const ControlChange&) const = default;
};

// The changes a body asks for, in table order, when every key is known and
// every value fits; otherwise the message that refuses the whole body, naming
// the key. An empty object asks for nothing. Pure.
std::variant<std::vector<ControlChange>, std::string> checkControlBody(std::string_view body);

// Sets each change in order. Call inside the hub's serialised context, in one
// turn, with changes from checkControlBody.
void applyControl(HubState& state, const std::vector<ControlChange>& changes);

// Every key with its value: {"demo":null,"llm":false,"notify":true,
// "paused":false,"segmentHold":28.0,"status":"healthy","view":"glance"}.
Json readControl(const HubState& state);

}  // namespace corvane
