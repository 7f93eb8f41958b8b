// The serve verb: its options, handed to the service with what the verb knows
// of this process (how a shell runs it, its environment).
#include "corvane_hub/cli/serve.h"

#include <CLI/CLI.hpp>

#include <memory>

#include "corvane_hub/cli/client/command_name.h"
#include "corvane_hub/service/hub_service.h"

namespace corvane {

int serve(const ServeOptions& options) {
    return runHubService({.headless = options.headless,
                          .port = options.port,
                          .verbose = options.verbose,
                          .command = commandNameOfThisProcess(),
                          .environment = ServiceEnvironment::fromProcess()});
}

VerbRun defineServe(CLI::App& command) {
    auto options = std::make_shared<ServeOptions>();
    command.add_flag("--headless", options->headless, "Serve without the desktop tray")->disable_flag_override();
    command.add_option("--port", options->port, "Port to listen on (overrides CC_PORT)")
        ->check(CLI::Range(1, 65535));
    command.add_flag("--verbose", options->verbose, "Log one line per request (method, path, status, bytes, time)")
        ->disable_flag_override();
    return [options] { return serve(*options); };
}

}  // namespace corvane
