// The hook verb: forwards one agent hook body to the hub.
#pragma once

#include "corvane_hub/cli/client/verb.h"

namespace corvane {

VerbRun defineHook(CLI::App& command);

}  // namespace corvane
