// The tray's reads and changes of the hub state.
#include "corvane_hub/tray/tray_hub.h"

#include <utility>

namespace corvane {

TrayReading readTray(const HubState& state) {
    const HubConfig& config = state.config();
    return {
        .screens = state.clientCount(),
        .sessions = state.visibleSessionCount(),
        .status = state.currentStatus(),
        .paused = state.paused(),
        .useLLMVerdict = config.useLLMVerdict,
        .boardView = config.boardView,
        .segmentHold = config.segmentHold,
        .demo = state.demoScenario(),
        .notify = state.notifyEnabled(),
    };
}

void applyTrayAction(HubState& state, const TrayAction& action) {
    using Kind = TrayAction::Kind;
    switch (action.kind) {
        case Kind::demoOff: state.demoOff(); return;
        case Kind::demoPick:
            if (action.scenario) state.demoPick(*action.scenario);
            return;
        case Kind::pickGlance: state.chooseBoardView("glance"); return;
        case Kind::pickDetail: state.chooseBoardView("detail"); return;
        case Kind::pickSpeed: state.chooseSegmentHold(action.seconds); return;
        // Read and flipped in one turn, so two quick clicks cannot both read
        // the same value.
        case Kind::toggleLLM: state.setLLM(!state.config().useLLMVerdict); return;
        case Kind::togglePause: state.setPaused(!state.paused()); return;
        case Kind::toggleNotify: state.setNotify(!state.notifyEnabled()); return;
        case Kind::openBoard:
        case Kind::pairScreen:
        case Kind::quit: return;
    }
}

TrayHubLink trayHubLink(HubAccess& hub) {
    return [&hub](std::optional<TrayAction> action, std::function<void(TrayReading)> reply) {
        hub.post([action = std::move(action), reply = std::move(reply)](HubState& state) {
            if (action) applyTrayAction(state, *action);
            state.catchUp();  // the status shown is the newest board's
            reply(readTray(state));
        });
    };
}

}  // namespace corvane
