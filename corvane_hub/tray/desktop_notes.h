// Desktop notifications through the desktop's notification service on the
// session bus (org.freedesktop.Notifications), with a default action that
// opens an address, the way "Open in browser" does. They are sent and their
// clicks received by the tray's main loop, so they live in the tray module and
// a headless hub maps no GIO for them.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/records/overall_status.h"

namespace corvane {

struct DesktopNote {
    std::string title;
    std::string body;
    OverallStatus status = OverallStatus::watch;  // alert is critical, healthy low
    std::string openAddress;                      // opened when the notification is chosen
};

struct DesktopNotesSetup {
    // How each note went: none when the service took it, else why not.
    // Called on the main thread.
    std::function<void(std::optional<std::string> failure)> outcome;
};

// Opaque; made and ended by the module.
class DesktopNotes;

// Call on the main thread; the notes are shown while runTray's loop runs.
DesktopNotes* openDesktopNotes(DesktopNotesSetup setup);
// Hands `note` to the main loop and returns at once. Safe from any thread.
void showDesktopNote(DesktopNotes* notes, const DesktopNote& note);
// Call on the main thread once runTray has returned.
void closeDesktopNotes(DesktopNotes* notes);

}  // namespace corvane
