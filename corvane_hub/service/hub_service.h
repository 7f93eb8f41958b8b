// The hub as a running service, assembled in start-up order: its settings,
// the one hub state with its journal, the server, the alarms and stop signals,
// pushes and the desktop's tray; then it serves until told to stop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "corvane_hub/service/starting_settings.h"

namespace corvane {

struct ServiceStart {
    bool headless = false;             // no tray, even on a desktop
    std::optional<std::int64_t> port;  // overrides CC_PORT and the settings file
    bool verbose = false;              // a log line per request
    std::string command = "corvane-hub";  // how a shell runs this binary, as the banner names it
    ServiceEnvironment environment;
};

// Serves until SIGTERM, SIGINT or "Quit" in the tray: 0 then; 1 when the
// server cannot start. The main thread shows the tray when there is one and
// is the network thread when not; a tray adds the network thread. No other
// thread is started here.
int runHubService(const ServiceStart& start);

}  // namespace corvane
