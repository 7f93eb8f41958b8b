// The service's start-up, step by step in the order the log shows it, and the
// run that follows.
#include "corvane_hub/service/hub_service.h"

#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "corvane_hub/base/hub_clock.h"
#include "corvane_hub/hub/hub_access.h"
#include "corvane_hub/hub/hub_alarm.h"
#include "corvane_hub/hub/hub_state.h"
#include "corvane_hub/net/host/lan_address.h"
#include "corvane_hub/notify/push_sender.h"
#include "corvane_hub/phrasing/llm_phraser.h"
#include "corvane_hub/server/http_server.h"
#include "corvane_hub/service/desktop_side.h"
#include "corvane_hub/service/server_start.h"
#include "corvane_hub/service/startup_banner.h"
#include "corvane_hub/service/stop_signals.h"
#include "corvane_hub/store/event_log.h"
#include "corvane_hub/tray/tray_hub.h"
#include "corvane_hub/tray/tray_menu.h"

namespace corvane {
namespace {

// Phrasing jobs run on the network thread and come back through the strand.
// Exactly "1" in CC_LLM switches phrasing on and stores that, once the hub runs.
void startPhrasingThrough(HubState& state, LLMPhraser& phraser, HubAccess& hub, bool llmFromEnvironment) {
    state.setPhrasingStarter([&phraser, &hub](PhrasingRequest request, PhrasingDone done) {
        phraser.phrase(std::move(request), [&hub, done = std::move(done)](PhrasingOutcome outcome) {
            hub.post([done, outcome = std::move(outcome)](HubState&) mutable { done(std::move(outcome)); });
        });
    });
    if (llmFromEnvironment) hub.post([](HubState& s) { s.setLLM(true); });
}

// The usage history's file beside the journal, opened once the journal is
// replayed (whose events it never counts again), with the budgets stored.
void openUsageHistory(HubState& state, const SettingsFile& settings, const Logger& log) {
    state.usage().setLogger(log);
    state.usage().setBudgets(budgetsFromJson(settings.storedBudgets()));
    state.usage().open(settings.usageFile(), secondsSince1970());
    state.startBudgets();
    state.publishHealth();  // a probe before the first turn sees a history that could not open
}

// Before the server takes its first request, so the first snapshot has the board.
// A wall clock set back since the journal's newest line was written: the hub's
// time carries on from that line, so nothing new sorts before it.
void carryClockPastTheJournal(HubClock& clock, const HubState& state, const Logger& log) {
    const std::optional<double> newest = state.journalNewestAt();
    if (!newest) return;
    clock.notBefore(*newest);
    const double behind = -clock.wallAhead();
    if (behind >= 1) {
        log.warn("the wall clock is " + std::to_string(static_cast<long long>(behind)) +
                 " s behind the journal's newest event; the hub's times carry on from that event");
    }
}

ReplayCount replayJournal(HubState& state, const SettingsFile& settings, const Logger& log) {
    ReplayCount replay = state.replayEventLog(EventLog(settings.journalFile()));
    if (replay.tornBytes > 0) {
        log.warn("journal: cut off a torn last line (" + std::to_string(replay.tornBytes) +
                 " bytes) that a write cut short left behind");
    }
    if (replay.skipped > 0) {
        log.warn("journal: skipped " + std::to_string(replay.skipped) + " line" + (replay.skipped == 1 ? "" : "s") +
                 " that are no hook event (damaged or cut)");
    }
    if (replay.telemetryUnreadable) {
        log.warn("journal: the telemetry checkpoint beside it does not decode; costs, tokens and the quota start "
                 "afresh");
    }
    return replay;
}

// Where a notification's reader opens the board: the detail page, at an
// address a phone on the network can reach when the machine has one.
std::string boardUrl(const std::optional<std::string>& lanAddress, std::uint16_t port) {
    return "http://" + lanAddress.value_or("127.0.0.1") + ":" + std::to_string(port) + "/classic";
}

// Pushes go out on the network thread, to the receiver the settings name.
std::optional<PushSender> pushSenderFor(boost::asio::io_context& io, const NotifySettings& notify,
                                        const std::string& board, const Logger& log) {
    if (!notify.url) return std::nullopt;
    return std::optional<PushSender>(
        std::in_place, io,
        PushTarget{.url = *notify.url, .format = notify.format, .headers = notify.headers, .boardUrl = board}, log);
}

// The moments the hub state finds go to the push receiver and the desktop.
void sendMomentsTo(HubState& state, std::optional<PushSender>& push, const DesktopSide& desktop,
                   std::string boardAddress, bool pushActions) {
    state.notifier().setSender([&state, &push, &desktop, boardAddress, pushActions](const Moment& moment) {
        // Runs on the hub's strand, as the notifier does: the prompt's addresses are minted here.
        if (push && pushActions && moment.kind == Moment::Kind::needsYou && moment.session) {
            Moment withActions = moment;
            withActions.actions = state.promptActionsFor(*moment.session);
            push->send(withActions);
        } else if (push) {
            push->send(moment);
        }
        desktop.showNote(moment, boardAddress);
    });
}

// The banner: `facts` says what came of the start, the rest is in the settings.
void logBanner(const Logger& log, const ServiceStart& start, const StartingSettings& settings, StartupFacts facts) {
    facts.version = HubState::kVersion;
    facts.command = start.command;
    facts.settingsFolder = settings.file.dir();
    facts.modelAsked = settings.modelAsked;
    facts.modelUrl = shownModelUrl(settings.model);
    facts.model = settings.modelAtStart;
    facts.notify = notifyFacts(settings.notify.settings);
    for (const std::string& line : startupBanner(facts)) log.info(line);
}

// A screen key its file does not hold yet (a disk that was full) gets a last
// try on the way out; without it the next start makes a fresh key.
void storeScreenKeyAtStop(ScreenPass& pass, const Logger& log) {
    auto tried = pass.storePending();
    if (!tried) return;
    if (tried->stored) {
        log.info("pairing: the screen key is written to its file now");
    } else if (!tried->oldKeyRemoved) {
        log.warn("pairing: the screen key could not be written at shutdown either (" + tried->stored.failure +
                 "), and the old key's file is still there (" + tried->oldKeyRemoved.failure +
                 "): remove it, or the next start takes the old key back");
    } else {
        log.warn("pairing: the screen key could not be written at shutdown either (" + tried->stored.failure +
                 "): the next start makes a fresh key, and screens pair again");
    }
}

// What a tray needs to stop the server, besides the desktop itself.
struct ServingParts {
    boost::asio::io_context& io;
    HubAccess& hub;
    HubServer& server;
    BackgroundStop& background;
    const Logger& log;
};

// With a tray the network thread runs beside the tray's main loop, which
// keeps this thread; without one this thread is the network thread.
void serveUntilStopped(const DesktopSide& desktop, const ServingParts& parts) {
    if (!desktop.showsTray()) {
        parts.io.run();
        return;
    }
    std::thread network([&parts, &desktop] {
        parts.io.run();
        // The server stopped, on a signal or from the menu: the tray goes too.
        desktop.endTray();
    });
    // Quitting stops what a signal would, so the network thread runs out of work.
    auto stopServing = [&parts] {
        parts.log.info("shutting down: quit from the tray");
        parts.server.stop();
        parts.background.stopUnsignalled();
    };
    desktop.runTray({.hub = trayHubLink(parts.hub),
                     .port = parts.server.boundPort(),
                     .stopServer = stopServing,
                     .log = trayLog(parts.log)});
    network.join();
}

}  // namespace

int runHubService(const ServiceStart& start) {
    StartingSettings settings = readStartingSettings(start.environment, start.port);
    Logger log = Logger::toStandardError(start.verbose);
    if (auto problem = startingSettingsProblem(settings)) {
        log.error(*problem);
        return 1;
    }
    HubClock clock;
    auto hubTime = [&clock] { return clock.now(); };
    HubState state(startingConfig(settings), settings.portAndToken.token, hubTime, settings.file);
    setUpHubState(state, settings, log);
    const bool phrasing = state.config().useLLMVerdict || settings.llmFromEnvironment;
    // One network thread serves every connection and the hub state. The state
    // takes its turns one at a time anyway, and a second thread only handed
    // work across: per event it cost more in wake-ups than it gained, in CPU
    // time, throughput and latency alike. Nothing on it waits on the network:
    // phrasing, pushes and name lookups are asynchronous.
    boost::asio::io_context io(1);
    HubAccess hub(state, boost::asio::make_strand(io));
    LLMPhraser phraser(io, settings.model);
    startPhrasingThrough(state, phraser, hub, settings.llmFromEnvironment);
    ReplayCount replay = replayJournal(state, settings.file, log);
    carryClockPastTheJournal(clock, state, log);
    openUsageHistory(state, settings.file, log);

    const ScreensMode screens = storedScreensMode(settings.file, log);
    ServerOptions options = serverOptions(settings.file, screens, log);
    options.controlToken = settings.portAndToken.controlToken;
    HubServer server(io, hub, settings.portAndToken.token, hubTime, std::move(options));
    StopSignalsHeld stopSignals;
    if (!listenOn(server, settings.portAndToken.port, start.command, log)) return 1;
    server.stopOnSignals();

    // Notifications: the hub state finds the moments when its alarms ring.
    const auto lanAddress = firstLanAddress();
    HubAlarms alarms(hub, state, settings.file.storedFramePace());
    std::optional<PushSender> push =
        pushSenderFor(io, settings.notify.settings, boardUrl(lanAddress, server.boundPort()), log);
    BackgroundStop background(io, log, [&] {
        phraser.stop();
        alarms.stop();
        if (push) push->stop();
    });
    stopSignals.release();

    DesktopSide desktop = DesktopSide::open(start.headless, start.environment.displayNamed,
                                            settings.notify.settings.desktop, log);
    sendMomentsTo(state, push, desktop, boardAddress(server.boundPort(), "detail"), settings.notify.settings.actions);
    logBanner(log, start, settings,
              {.port = server.boundPort(),
               .lanAddress = lanAddress,
               .screens = screens,
               .tray = desktop.shown(start.headless),
               .phrasing = phrasing,
               .replay = replay});
    // Said once now, so the first phrasing that finds no model adds nothing.
    if (phrasing && !settings.modelAtStart) {
        state.notePhrasing({std::nullopt, LLMPhraser::unavailableFailure(settings.model)});
    }
    serveUntilStopped(desktop, {.io = io, .hub = hub, .server = server, .background = background, .log = log});
    // Nothing runs on the strand any more: the telemetry since the last checkpoint is kept for the next start.
    state.saveTelemetry();
    storeScreenKeyAtStop(server.screenPass(), log);
    state.writeUsage();
    desktop.closeNotes();
    // Stopped gracefully: by SIGTERM or SIGINT, or quit from the tray.
    return 0;
}

}  // namespace corvane
