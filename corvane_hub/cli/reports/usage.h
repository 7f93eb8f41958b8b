// The usage verb: what the agents cost and did, by project, model or day, from
// the hub's usage history.
#pragma once

#include "corvane_hub/cli/client/verb.h"

namespace corvane {

VerbRun defineUsage(CLI::App& command);

}  // namespace corvane
