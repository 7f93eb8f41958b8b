// The server's options from the settings and the process's limits.
#include "corvane_hub/service/server_start.h"

#include <string>

#include "corvane_hub/net/allowed_hosts.h"
#include "corvane_hub/net/host/descriptor_limit.h"
#include "corvane_hub/pairing/screen_key.h"

namespace corvane {
namespace {

// Room for many connections, and a cap on them well under the limit.
ServerLimits limitsForThisProcess(const Logger& log) {
    DescriptorLimit descriptors = raiseDescriptorLimit();
    ServerLimits limits;
    limits.maxConnections = connectionCapFor(descriptors.now);
    if (log.verbose()) {
        log.info("open-file limit " + std::to_string(descriptors.before) + " raised to " +
                 std::to_string(descriptors.now) + "; at most " + std::to_string(limits.maxConnections) +
                 " connections at once");
    }
    return limits;
}

// The screen key from its file, made at the first start.
ScreenOptions screenOptions(const SettingsFile& settings, ScreensMode mode, const Logger& log) {
    ScreenKeyLoad key = loadScreenKey(settings.screenKeyFile());
    if (!key.written) {
        log.warn("pairing: the screen key could not be stored (" + key.written.failure +
                 "): it is written at the next `control pair` or when the hub stops; screens paired before then "
                 "pair again after a restart");
    }
    return {.mode = mode, .key = std::move(key.key), .keyFile = settings.screenKeyFile(), .keyStored = key.written};
}

}  // namespace

ScreensMode storedScreensMode(const SettingsFile& settings, const Logger& log) {
    ScreensReading screens = readScreensMode(settings.storedScreens());
    if (screens.problem) log.warn("settings: " + *screens.problem);
    return screens.mode;
}

ServerOptions serverOptions(const SettingsFile& settings, ScreensMode screens, const Logger& log) {
    return {.allowedHosts = AllowedHosts::forThisMachine(settings.storedAllowedHosts()),
            .limits = limitsForThisProcess(log),
            .log = log,
            .screens = screenOptions(settings, screens, log),
            .devicesFile = settings.answerDevicesFile(),
            .answerHold = settings.storedAnswerHold().value_or(kDefaultAnswerHold)};
}

bool listenOn(HubServer& server, std::int64_t port, const std::string& command, const Logger& log) {
    auto failure = server.listen(port);
    if (!failure) return true;
    if (failure->portTaken) {
        // Most often a hub of this user's already serves there (a tray hub, say).
        log.error("port " + std::to_string(port) + " is taken (another Corvane Hub? `" + command +
                  " control status`); choose another with --port or CC_PORT");
    } else {
        log.error("server failed: cannot listen on port " + std::to_string(port) + ": " + failure->reason);
    }
    return false;
}

}  // namespace corvane
