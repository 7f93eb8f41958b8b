// `corvane-hub control status | view glance|detail | pause | resume |
// demo NAME|off | llm on|off | hold SECONDS | token [--control] | pair [--new]`: reads or changes what
// the screens show, on the hub that `hook` would reach (CC_HUB_URL and
// CC_TOKEN, else this user's settings file; a hub on another machine takes
// CC_CONTROL_TOKEN). Prints the hub's controls in one
// line; on failure, the hub's message on standard error and status 1.
#pragma once

#include <string>

#include "core/text/json_values.h"
#include "corvane_hub/cli/client/verb.h"

namespace corvane {

VerbRun defineControl(CLI::App& command);

// The hub's controls as one line: "status=watch demo=off llm=true paused=false
// segmentHold=28 view=glance" (status first, then every key by name).
std::string controlLine(const Json& controls);

}  // namespace corvane
