// The wire verb: merges the hub's hooks, status line and exporter settings
// into the agent's settings file.
#pragma once

#include "corvane_hub/cli/client/verb.h"

namespace corvane {

VerbRun defineWire(CLI::App& command);

}  // namespace corvane
