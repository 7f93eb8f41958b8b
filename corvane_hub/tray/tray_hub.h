// The tray's way into the hub state: what it reads there, what each of its
// actions changes there, and the link that runs both on the hub's strand.
#pragma once

#include "corvane_hub/hub/hub_access.h"
#include "corvane_hub/hub/hub_state.h"
#include "corvane_hub/tray/desktop_tray.h"
#include "corvane_hub/tray/tray_action.h"
#include "corvane_hub/tray/tray_reading.h"

namespace corvane {

// Everything the tray shows. Call inside the hub's serialised context.
TrayReading readTray(const HubState& state);

// Makes the action's change, broadcast included. Call inside the hub's
// serialised context. openBoard and quit change nothing here (the desktop
// layer carries them out); an action missing its scenario does nothing.
void applyTrayAction(HubState& state, const TrayAction& action);

// Each ask runs as one piece of work on `hub`'s strand: the action, then the
// reading handed to the reply. `hub` must outlive every ask.
TrayHubLink trayHubLink(HubAccess& hub);

}  // namespace corvane
