// The serve verb: settings, hub state, journal replay, server, threads, tray.
#include "corvane_hub/cli/serve.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include "core/hub_config.h"
#include "corvane_hub/allowed_hosts.h"
#include "corvane_hub/descriptor_limit.h"
#include "corvane_hub/event_log.h"
#include "corvane_hub/http_server.h"
#include "corvane_hub/hub_access.h"
#include "corvane_hub/hub_state.h"
#include "corvane_hub/llm_phraser.h"
#include "corvane_hub/logger.h"
#include "corvane_hub/settings_file.h"
#include "corvane_hub/tray/desktop_tray.h"
#include "corvane_hub/tray/tray_hub.h"
#include "corvane_hub/wall_clock.h"

namespace corvane {
namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Thresholds from their defaults, with the display choices the user stored.
// Phrasing follows the stored choice; with none, whether the model is there.
HubConfig startingConfig(const HubFileConfig& settings, const LocalModelSettings& model) {
    HubConfig config;
    if (auto hold = settings.storedSegmentHold()) config.segmentHold = *hold;
    if (auto view = settings.storedBoardView()) config.boardView = *view;
    if (auto llm = settings.storedLLM()) {
        config.useLLMVerdict = *llm;
    } else {
        config.useLLMVerdict = LLMPhraser::modelAvailable(model);
    }
    return config;
}

// Phrasing jobs run on the network threads and come back through the strand.
void startPhrasingThrough(HubState& state, LLMPhraser& phraser, HubAccess& hub) {
    state.setPhrasingStarter([&phraser, &hub](PhrasingRequest request, PhrasingDone done) {
        phraser.phrase(std::move(request), [&hub, done = std::move(done)](std::optional<Verdict> verdict) {
            hub.post([done, verdict = std::move(verdict)](HubState&) mutable { done(std::move(verdict)); });
        });
    });
}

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

// Network threads: one per core, at least two so a slow request never stalls the rest.
unsigned networkThreadCount() { return std::max(2u, std::thread::hardware_concurrency()); }

}  // namespace

int serve(const ServeOptions& options) {
    HubFileConfig settings(
        HubFileConfig::defaultFolder(environmentValue("XDG_DATA_HOME"), environmentValue("HOME")));
    PortAndToken portAndToken =
        settings.load({.port = options.port ? std::to_string(*options.port) : environmentValue("CC_PORT"),
                       .token = environmentValue("CC_TOKEN")});

    auto model = LocalModelSettings::fromEnvironment(environmentValue("CC_LLM_URL"), environmentValue("CC_LLM_MODEL"),
                                                     environmentValue("CC_LLM_KEY"));

    Logger log = Logger::toStandardError(options.verbose);
    HubState state(startingConfig(settings, model), portAndToken.token, secondsSince1970, settings);
    state.setLogger(log);
    boost::asio::io_context io;
    HubAccess hub(state, boost::asio::make_strand(io));
    LLMPhraser phraser(io, model);
    startPhrasingThrough(state, phraser, hub);
    // Exactly "1" switches phrasing on and stores that, once the hub runs.
    if (environmentValue("CC_LLM") == "1") hub.post([](HubState& s) { s.setLLM(true); });

    // Before the server takes its first request, so the first snapshot has the board.
    state.replayEventLog(EventLog(settings.journalFile()));
    HubServer server(io, hub, portAndToken.token, secondsSince1970,
                     {.allowedHosts = AllowedHosts::forThisMachine(settings.storedAllowedHosts()),
                      .limits = limitsForThisProcess(log),
                      .log = log});
    if (auto failure = server.listen(portAndToken.port)) {
        std::cerr << "server failed: " << *failure << "\n";
        return 1;
    }
    server.stopOnSignals();
    // A model call in progress must not hold the stop up for its full bound.
    boost::asio::signal_set phrasingStop(io, SIGTERM, SIGINT);
    phrasingStop.async_wait([&phraser](const boost::system::error_code& error, int) {
        if (!error) phraser.stop();
    });

    // With no display (or a build without the tray) the hub serves exactly as
    // headless, the main thread being one of the network threads.
    bool showsTray = !options.headless && openTrayDisplay();
    std::vector<std::thread> threads;
    for (unsigned i = showsTray ? 0 : 1; i < networkThreadCount(); ++i) {
        threads.emplace_back([&io, showsTray] {
            io.run();
            // The server stopped, on a signal or from the menu: the tray goes too.
            if (showsTray) endTray();
        });
    }
    if (showsTray) {
        // Quitting stops what a signal would, so the network threads run out of work.
        auto stopServing = [&] {
            server.stop();
            phraser.stop();
            boost::asio::post(io, [&phrasingStop] { phrasingStop.cancel(); });
        };
        runTray({.hub = trayHubLink(hub), .port = server.boundPort(), .stopServer = stopServing});
    } else {
        io.run();
    }
    for (auto& thread : threads) thread.join();
    // Stopped gracefully: by SIGTERM or SIGINT, or quit from the tray.
    return 0;
}


VerbRun defineServe(CLI::App& command) {
    auto options = std::make_shared<ServeOptions>();
    command.add_flag("--headless", options->headless, "Serve without the desktop tray");
    command.add_option("--port", options->port, "Port to listen on (overrides CC_PORT)")
        ->check(CLI::Range(1, 65535));
    command.add_flag("--verbose", options->verbose, "Log one line per request");
    return [options] { return serve(*options); };
}

}  // namespace corvane
