// The sessions verb: the sessions the hub saw in the last day, as a table.
#pragma once

#include "corvane_hub/cli/client/verb.h"

namespace corvane {

VerbRun defineSessions(CLI::App& command);

}  // namespace corvane
