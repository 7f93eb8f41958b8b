// `corvane-hub [serve]`: the hub itself, as the service assembles it
// (service/hub_service.h). Without --headless the main thread shows the tray,
// when there is a display.
#pragma once

#include <cstdint>
#include <optional>

#include "corvane_hub/cli/client/verb.h"

namespace corvane {

struct ServeOptions {
    bool headless = false;
    std::optional<std::int64_t> port;  // overrides CC_PORT and the settings file
    bool verbose = false;              // a log line per request
};

// Serves until SIGTERM, SIGINT or "Quit" in the tray: 0 then; 1 when the
// server cannot start.
int serve(const ServeOptions& options);

VerbRun defineServe(CLI::App& command);

}  // namespace corvane
