// The unwire verb: takes out of the agent's settings file what wire put in.
#pragma once

#include "corvane_hub/cli/client/verb.h"

namespace corvane {

VerbRun defineUnwire(CLI::App& command);

}  // namespace corvane
