// The serve verb: settings, hub state, journal replay, server, threads, tray.
#include "corvane_hub/cli/serve.h"

#include <signal.h>

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include "core/records/hub_config.h"
#include "corvane_hub/cli/client/command_name.h"
#include "corvane_hub/base/environment_value.h"
#include "corvane_hub/hub/hub_access.h"
#include "corvane_hub/hub/hub_alarm.h"
#include "corvane_hub/hub/hub_state.h"
#include "corvane_hub/base/wall_clock.h"
#include "corvane_hub/base/logger.h"
#include "corvane_hub/service/startup_banner.h"
#include "corvane_hub/net/allowed_hosts.h"
#include "corvane_hub/net/descriptor_limit.h"
#include "corvane_hub/net/http_url.h"
#include "corvane_hub/net/lan_address.h"
#include "corvane_hub/notify/push_request.h"
#include "corvane_hub/notify/push_sender.h"
#include "corvane_hub/pairing/screen_access.h"
#include "corvane_hub/pairing/screen_key.h"
#include "corvane_hub/phrasing/llm_phraser.h"
#include "corvane_hub/server/http_server.h"
#include "corvane_hub/store/event_log.h"
#include "corvane_hub/store/settings_file.h"
#include "corvane_hub/tray/tray_hub.h"
#include "corvane_hub/tray/tray_menu.h"
#include "corvane_hub/tray/tray_module.h"

namespace corvane {
namespace {

// Thresholds from their defaults, with the display choices the user stored.
// Phrasing follows the stored choice; with none, whether a model answered.
HubConfig startingConfig(const SettingsFile& settings, bool modelAnswers) {
    HubConfig config;
    if (auto hold = settings.storedSegmentHold()) config.segmentHold = *hold;
    if (auto view = settings.storedBoardView()) config.boardView = *view;
    config.useLLMVerdict = settings.storedLLM().value_or(modelAnswers);
    return config;
}

// Whether to ask for the model at start: a stored "off" without CC_LLM needs
// none, and the question can take a second.
bool asksForModel(const SettingsFile& settings, bool llmFromEnvironment) {
    return settings.storedLLM().value_or(true) || llmFromEnvironment;
}

// The model server's address as the banner shows it: only a URL the client
// takes, since one it refuses may carry user info.
std::string shownModelUrl(const LocalModelSettings& model) {
    return HttpUrl::parse(model.url) ? model.url : "CC_LLM_URL (not an http:// or https:// URL)";
}

// Phrasing jobs run on the network thread and come back through the strand.
void startPhrasingThrough(HubState& state, LLMPhraser& phraser, HubAccess& hub) {
    state.setPhrasingStarter([&phraser, &hub](PhrasingRequest request, PhrasingDone done) {
        phraser.phrase(std::move(request), [&hub, done = std::move(done)](PhrasingOutcome outcome) {
            hub.post([done, outcome = std::move(outcome)](HubState&) mutable { done(std::move(outcome)); });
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

// Where a notification's reader opens the board: the detail page, at an
// address a phone on the network can reach when the machine has one.
std::string boardUrl(const std::optional<std::string>& lanAddress, std::uint16_t port) {
    return "http://" + lanAddress.value_or("127.0.0.1") + ":" + std::to_string(port) + "/classic";
}

NotifyFacts notifyFacts(const NotifySettings& notify) {
    return {.enabled = notify.enabled,
            .pushOrigin = notify.url ? std::optional(notify.url->origin()) : std::nullopt,
            .format = notify.format,
            .headers = notify.headers.size(),
            .desktop = notify.desktop};
}

// A desktop that keeps refusing notes is said once, and its recovery once.
DesktopNotesSetup desktopNotesLogged(const Logger& log) {
    auto streak = std::make_shared<FailureStreak>();
    return {.outcome = [log, streak](std::optional<std::string> failure) {
        if (!failure) {
            if (streak->succeeded()) log.info("notify: desktop notifications are shown again");
        } else if (streak->failed(*failure)) {
            log.warn("notify: desktop notification not shown: " + *failure);
        }
    }};
}

// The screen key from its file, made at the first start.
ScreenOptions screenOptions(const SettingsFile& settings, ScreensMode mode, const Logger& log) {
    ScreenKeyLoad key = loadScreenKey(settings.screenKeyFile());
    if (!key.written) {
        log.warn("pairing: the screen key could not be stored (" + key.written.failure +
                 "): screens paired now must pair again after a restart");
    }
    return {.mode = mode, .key = std::move(key.key), .keyFile = settings.screenKeyFile()};
}

// The tray's lines in the hub's log.
TrayLog trayLog(const Logger& log) {
    return {.info = [log](const std::string& line) { log.info(line); },
            .warn = [log](const std::string& line) { log.warn(line); },
            .error = [log](const std::string& line) { log.error(line); }};
}

// A desktop names its display in the environment; without one there is no
// tray to show, and GTK need not even be loaded to find that out.
bool displayNamed() { return !environmentValue("DISPLAY").empty() || !environmentValue("WAYLAND_DISPLAY").empty(); }

// Holds SIGTERM and SIGINT back from the moment the port opens until every
// handler for them is in place: one that came in between (a service manager
// stopping the hub just as it became ready) would end the process at once,
// without its orderly stop. Blocked on the main thread before any other
// starts, so no thread takes them meanwhile; a held one arrives on release.
class StopSignalsHeld {
public:
    StopSignalsHeld() {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stops, &before_);
    }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
    ~StopSignalsHeld() { release(); }

    void release() {
        if (released_) return;
        released_ = true;
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }

private:
    sigset_t before_{};
    bool released_ = false;
};

// What became of a settings file that did not read as settings.
std::string unreadableSettingsLine(const std::filesystem::path& file, const UnreadableSettings& aside) {
    std::string line = "settings: " + file.string() +
                       " is not a JSON object of texts (write numbers as \"50\"), so the hub started without it; ";
    if (aside.written) return line + "it is kept as " + aside.copy.string();
    return line + "it could not be kept (" + aside.written.failure + ")";
}

}  // namespace

int serve(const ServeOptions& options) {
    SettingsFile settings(
        SettingsFile::defaultFolder(environmentValue("XDG_DATA_HOME"), environmentValue("HOME")));
    PortAndToken portAndToken =
        settings.load({.port = options.port ? std::to_string(*options.port) : environmentValue("CC_PORT"),
                       .token = environmentValue("CC_TOKEN"),
                       .notifyUrl = environmentValue("CC_NOTIFY_URL")});
    NotifyReading notify = settings.storedNotify();

    auto model = LocalModelSettings::fromEnvironment(environmentValue("CC_LLM_URL"), environmentValue("CC_LLM_MODEL"),
                                                     environmentValue("CC_LLM_KEY"));

    const bool llmFromEnvironment = environmentValue("CC_LLM") == "1";
    const bool modelAsked = asksForModel(settings, llmFromEnvironment);
    const auto modelAtStart = modelAsked ? LLMPhraser::availableModel(model) : std::nullopt;

    Logger log = Logger::toStandardError(options.verbose);
    HubState state(startingConfig(settings, modelAtStart.has_value()), portAndToken.token, secondsSince1970,
                   settings);
    state.setLogger(log);
    state.noteSettingsWrite(portAndToken.written);
    if (const auto& aside = portAndToken.setAside) log.warn(unreadableSettingsLine(settings.file(), *aside));
    for (const std::string& problem : notify.problems) log.warn("settings: " + problem);
    state.notifier().setEnabled(notify.settings.enabled);
    state.notifier().setGrace(notify.settings.grace);
    const bool phrasing = state.config().useLLMVerdict || llmFromEnvironment;
    // One network thread serves every connection and the hub state. The state
    // takes its turns one at a time anyway, and a second thread only handed
    // work across: per event it cost more in wake-ups than it gained, in CPU
    // time, throughput and latency alike. Nothing on it waits on the network:
    // phrasing, pushes and name lookups are asynchronous.
    boost::asio::io_context io(1);
    HubAccess hub(state, boost::asio::make_strand(io));
    LLMPhraser phraser(io, model);
    startPhrasingThrough(state, phraser, hub);
    // Exactly "1" switches phrasing on and stores that, once the hub runs.
    if (llmFromEnvironment) hub.post([](HubState& s) { s.setLLM(true); });

    // Before the server takes its first request, so the first snapshot has the board.
    ReplayCount replay = state.replayEventLog(EventLog(settings.journalFile()));
    if (replay.tornBytes > 0) {
        log.warn("journal: cut off a torn last line (" + std::to_string(replay.tornBytes) +
                 " bytes) that a write cut short left behind");
    }
    if (replay.skipped > 0) {
        log.warn("journal: skipped " + std::to_string(replay.skipped) + " line" + (replay.skipped == 1 ? "" : "s") +
                 " that are no hook event (damaged or cut)");
    }
    ScreensReading screens = readScreensMode(settings.storedScreens());
    if (screens.problem) log.warn("settings: " + *screens.problem);
    HubServer server(io, hub, portAndToken.token, secondsSince1970,
                     {.allowedHosts = AllowedHosts::forThisMachine(settings.storedAllowedHosts()),
                      .limits = limitsForThisProcess(log),
                      .log = log,
                      .screens = screenOptions(settings, screens.mode, log)});
    StopSignalsHeld stopSignals;
    if (auto failure = server.listen(portAndToken.port)) {
        log.error("server failed: cannot listen on port " + std::to_string(portAndToken.port) + ": " + *failure);
        return 1;
    }
    server.stopOnSignals();

    // Notifications: the hub state finds the moments; pushes go out on the
    // network thread, desktop notes through the tray's main loop.
    const auto lanAddress = firstLanAddress();
    HubAlarms alarms(hub, state, settings.storedFramePace());
    std::optional<PushSender> push;
    if (notify.settings.url) {
        push.emplace(io,
                     PushTarget{.url = *notify.settings.url,
                                .format = notify.settings.format,
                                .headers = notify.settings.headers,
                                .boardUrl = boardUrl(lanAddress, server.boundPort())},
                     log);
    }
    // Whatever runs on the network thread must stop for it to run out of work.
    auto stopBackgroundWork = [&] {
        phraser.stop();
        alarms.stop();
        if (push) push->stop();
    };
    // A model call or a push in progress must not hold the stop up for its full bound.
    boost::asio::signal_set backgroundStop(io, SIGTERM, SIGINT);
    backgroundStop.async_wait([&stopBackgroundWork, &log](const boost::system::error_code& error, int signal) {
        if (error) return;
        log.info(std::string("shutting down on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        stopBackgroundWork();
    });
    stopSignals.release();

    // With no display (or no tray module) the hub serves exactly as headless,
    // the main thread being the network thread; only a tray to show
    // loads the module, and with it GTK.
    std::optional<TrayModule> tray;
    if (!options.headless && displayNamed()) {
        std::string whyNot;
        tray = TrayModule::load(whyNot);
        if (!whyNot.empty()) log.warn("no tray: " + whyNot);
    }
    bool showsTray = tray && tray->openDisplay(trayLog(log));
    DesktopNotes* desktopNotes =
        showsTray && notify.settings.desktop ? tray->openNotes(desktopNotesLogged(log)) : nullptr;
    const std::string desktopAddress = boardAddress(server.boundPort(), "detail");
    state.notifier().setSender([&push, &tray, desktopNotes, desktopAddress](const Moment& moment) {
        if (push) push->send(moment);
        if (desktopNotes) {
            tray->showNote(desktopNotes,
                           {.title = moment.title, .body = moment.message, .status = moment.status,
                            .openAddress = momentLink(moment, desktopAddress)});
        }
    });
    for (const std::string& line : startupBanner({
             .version = HubState::kVersion,
             .command = commandNameOfThisProcess(),
             .port = server.boundPort(),
             .lanAddress = lanAddress,
             .screens = screens.mode,
             .settingsFolder = settings.dir(),
             .tray = showsTray ? TrayShown::starting : options.headless ? TrayShown::headless : TrayShown::noDisplay,
             .phrasing = phrasing,
             .modelAsked = modelAsked,
             .modelUrl = shownModelUrl(model),
             .model = modelAtStart,
             .notify = notifyFacts(notify.settings),
             .replay = replay,
         })) {
        log.info(line);
    }
    // Said once now, so the first phrasing that finds no model adds nothing.
    if (phrasing && !modelAtStart) state.notePhrasing({std::nullopt, LLMPhraser::unavailableFailure(model)});
    if (showsTray) {
        std::thread network([&io, &tray] {
            io.run();
            // The server stopped, on a signal or from the menu: the tray goes too.
            tray->end();
        });
        // Quitting stops what a signal would, so the network thread runs out of work.
        auto stopServing = [&] {
            log.info("shutting down: quit from the tray");
            server.stop();
            stopBackgroundWork();
            boost::asio::post(io, [&backgroundStop] { backgroundStop.cancel(); });
        };
        tray->run(
            {.hub = trayHubLink(hub), .port = server.boundPort(), .stopServer = stopServing, .log = trayLog(log)});
        network.join();
    } else {
        io.run();
    }
    if (desktopNotes) tray->closeNotes(desktopNotes);
    // Stopped gracefully: by SIGTERM or SIGINT, or quit from the tray.
    return 0;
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
