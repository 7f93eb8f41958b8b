// The status line the forwarder prints when the user had none of their own:
// model, share of the context window used, and the five-hour quota.
#pragma once

#include <string>

#include "core/text/json_values.h"

namespace corvane {

// "Opus 4.1 · ctx 42% · 5h 31%" from the agent's status line input ("model"
// "display_name" or "id", "context_window" "used_percentage", "rate_limits"
// "five_hour" "used_percentage"). Parts the input lacks are left out; empty
// text when it has none of them.
std::string statusLineText(const Json& input);

}  // namespace corvane
