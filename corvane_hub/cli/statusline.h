// The statusline verb: forwards the agent's status line input to the hub and
// prints the status line.
#pragma once

#include "corvane_hub/cli/client/verb.h"

namespace corvane {

VerbRun defineStatusline(CLI::App& command);

}  // namespace corvane
