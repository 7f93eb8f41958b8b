// The unwire verb: gives the agent's settings back as they were before wire.
#include "corvane_hub/cli/unwire.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "corvane_hub/cli/client/settings_change.h"

namespace corvane {
namespace {

struct UnwireOptions {
    std::string settings;
    bool dryRun = false;
};

}  // namespace

VerbRun defineUnwire(CLI::App& command) {
    auto options = std::make_shared<UnwireOptions>();
    command.add_option("--settings", options->settings, "The agent's settings file (default ~/.claude/settings.json)");
    command.add_flag("--dry-run", options->dryRun, "Print what would change and write nothing");
    return [options] {
        return changeSettingsFile(chosenSettingsPath(options->settings),
                                  {.verb = "unwire",
                                   .dryRun = options->dryRun,
                                   .change = [](OrderedJson document) { return unwireSettings(std::move(document)); }});
    };
}

}  // namespace corvane
