// The doctor verb: checks, one line each, that agents can reach the hub and
// do, with what to do about each check that fails.
#pragma once

#include "corvane_hub/cli/client/verb.h"

namespace corvane {

VerbRun defineDoctor(CLI::App& command);

}  // namespace corvane
