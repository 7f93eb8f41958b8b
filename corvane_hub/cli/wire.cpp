// The wire verb: one command to make an agent on this machine feed the hub.
#include "corvane_hub/cli/wire.h"

#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "corvane_hub/cli/command_name.h"
#include "corvane_hub/cli/environment_value.h"
#include "corvane_hub/cli/settings_change.h"
#include "corvane_hub/net/http_url.h"
#include "corvane_hub/store/settings_file.h"

namespace corvane {
namespace {

struct WireOptions {
    std::string settings;
    std::string hub;
    std::string token;
    bool dryRun = false;
};

std::string withoutTrailingSlash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// Where the exporter and (for a hub on another machine) the hooks send.
std::optional<WiringTarget> targetOf(const WireOptions& options, std::string& error) {
    WiringTarget target;
    if (!options.hub.empty()) {
        if (!HttpUrl::parse(options.hub)) {
            error = "--hub must be an http:// address, for example http://192.168.1.20:8787";
            return std::nullopt;
        }
        target.remoteHubUrl = withoutTrailingSlash(options.hub);
        target.token = !options.token.empty() ? options.token : environmentValue("CC_TOKEN");
        if (target.token.empty()) {
            error = "--hub needs the hub's token: --token TOKEN (or CC_TOKEN)";
            return std::nullopt;
        }
        target.metricsEndpoint = target.remoteHubUrl + "/v1/metrics";
        return target;
    }
    HubFileConfig hubSettings(
        HubFileConfig::defaultFolder(environmentValue("XDG_DATA_HOME"), environmentValue("HOME")));
    target.token = !options.token.empty() ? options.token : hubSettings.storedToken().value_or("");
    if (target.token.empty()) {
        target.metricsSkipReason =
            "the hub has no token yet: start it once (" + commandNameOfThisProcess() + "), then run wire again";
    } else {
        target.metricsEndpoint =
            "http://127.0.0.1:" + std::to_string(hubSettings.storedPort().value_or(kDefaultPort)) + "/v1/metrics";
    }
    return target;
}

// The file keeps its own mode, but the exporter's header now puts the token
// in it: say so when others may read it (a project's shared settings, say).
void warnWhenOthersCanRead(const std::filesystem::path& path, const WiringTarget& target) {
    struct stat info {};
    if (target.metricsEndpoint.empty() || ::stat(path.c_str(), &info) != 0 || (info.st_mode & 044) == 0) return;
    std::cout << "note: " << path.string() << " holds the hub's token and others may read it (mode "
              << std::oct << (info.st_mode & 0777) << std::dec
              << "): `chmod 600` it, or wire a project through .claude/settings.local.json\n";
}

int wire(const WireOptions& options) {
    std::string error;
    auto target = targetOf(options, error);
    // The hooks name this binary by its absolute path: they run without the user's PATH.
    auto binary = thisBinary();
    if (!binary) error = "cannot tell where this corvane-hub binary is (/proc/self/exe)";
    if (!target || !binary) {
        std::cerr << "corvane-hub wire: " << error << "\n";
        return kSettingsUnreadable;
    }
    target->binary = binary->string();
    const auto path = chosenSettingsPath(options.settings);
    int status = changeSettingsFile(path, options.dryRun, "wire",
                                    [&](OrderedJson document) { return wireSettings(std::move(document), *target); });
    if (status != 0 || options.dryRun) return status;
    warnWhenOthersCanRead(path, *target);
    std::cout << "Check with: " << commandNameOfThisProcess() << " doctor\n";
    return status;
}

}  // namespace

VerbRun defineWire(CLI::App& command) {
    auto options = std::make_shared<WireOptions>();
    command.add_option("--settings", options->settings,
                       "The agent's settings file (default ~/.claude/settings.json; a project's .claude/settings.json)");
    command.add_flag("--dry-run", options->dryRun, "Print what would change and write nothing");
    command.add_option("--hub", options->hub, "A hub on another machine, for example http://192.168.1.20:8787");
    command.add_option("--token", options->token, "That hub's token (default: CC_TOKEN, or the local hub's)");
    return [options] { return wire(*options); };
}

}  // namespace corvane
