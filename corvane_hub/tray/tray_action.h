// What a tray menu entry asks for when it is chosen: a plain value that the
// desktop layer hands to the hub (or, for the browser and quitting, handles itself).
#pragma once

#include <optional>

#include "core/assessment/scenario.h"

namespace corvane {

struct TrayAction {
    enum class Kind {
        demoOff,     // back to the live board
        demoPick,    // start `scenario`, or end it when it already runs
        pickGlance,  // every screen shows the glance view
        pickDetail,  // every screen shows the detail view
        openBoard,   // open the current view in the default browser
        pairScreen,  // open the pairing page (the QR code a phone scans) in the default browser
        toggleLLM,   // switch the language-model verdict
        togglePause, // pause or resume serving
        toggleNotify,// switch notifications on or off
        pickSpeed,   // glance rotation speed: `seconds` per segment
        quit,        // end the hub
    };

    Kind kind = Kind::demoOff;
    std::optional<Scenario> scenario;  // demoPick only
    double seconds = 0;                // pickSpeed only

    bool operator==(const TrayAction&) const = default;
};

// True for the actions that change the hub state (and so bring a broadcast);
// false for openBoard, pairScreen and quit, which the desktop layer carries out itself.
bool changesHub(const TrayAction& action);

}  // namespace corvane
