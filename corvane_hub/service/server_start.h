// The server as the service starts it: the Host names screens may use, a cap
// on connections well under the process's descriptor limit, the screen key and
// whether screens must pair; then the port it listens on.
#pragma once

#include <cstdint>
#include <string>

#include "corvane_hub/base/logger.h"
#include "corvane_hub/pairing/screen_access.h"
#include "corvane_hub/server/http_server.h"
#include "corvane_hub/store/settings_file.h"

namespace corvane {

// Whether screens on the network must pair, as stored; a stored value that
// reads as neither is warned of.
ScreensMode storedScreensMode(const SettingsFile& settings, const Logger& log);

// Raises the descriptor limit (saying so when verbose) and loads the screen
// key, made at the first start (warning when it cannot be stored).
ServerOptions serverOptions(const SettingsFile& settings, ScreensMode screens, const Logger& log);

// Opens `port`; false, said in the log, when it cannot. A taken port is said
// with what to do, naming the binary as `command` (commandName).
bool listenOn(HubServer& server, std::int64_t port, const std::string& command, const Logger& log);

}  // namespace corvane
