// The desktop libraries' own messages (GLib, GIO, GTK, the indicator library)
// as lines of the hub's log, with its time and level, instead of GLib's own
// format on standard error: one log, one form, which the journal keeps.
#pragma once

#include "corvane_hub/tray/desktop_tray.h"

namespace corvane {

// Sends every GLib message of the process to `log` from now on: errors as
// errors, criticals and warnings as warnings (the program goes on after
// both), the rest as information; debug messages only where G_MESSAGES_DEBUG
// asks for them. Call once, on the main thread, before GTK starts.
void sendGLibMessagesTo(const TrayLog& log);

}  // namespace corvane
