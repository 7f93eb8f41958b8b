// The hub's item in the desktop's tray: a StatusNotifier item (an XEmbed icon
// where no host speaks that) showing the letter "C" tinted by status, the
// counts as its title, and the menu of tray_menu.h. It runs on the main thread.
// The functions below live in the tray module (tray_module.h); the hub
// reaches them only through the module's entry table.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "corvane_hub/tray/tray_action.h"
#include "corvane_hub/tray/tray_reading.h"

namespace corvane {

// How the tray reaches the hub: makes `action`'s change (none: only reads) in
// one turn of the hub's serialised context, then calls `reply` with what the
// tray shows, on whatever thread that turn ran. Must not block.
using TrayHubLink =
    std::function<void(std::optional<TrayAction> action, std::function<void(TrayReading)> reply)>;

// Where the tray says how it goes: the hub's log. Safe from any thread.
struct TrayLog {
    std::function<void(const std::string&)> info;
    std::function<void(const std::string&)> warn;
    std::function<void(const std::string&)> error;
};

struct TraySetup {
    TrayHubLink hub;
    std::int64_t port = 0;  // for the menu title and the browser address
    // Asks the server to stop gracefully; called on the main thread when
    // "Quit Corvane Hub" is chosen, just before runTray returns.
    std::function<void()> stopServer;
    // Says "tray: shown" once the desktop's tray host has the item, and why
    // it does not yet when it is kept waiting.
    TrayLog log;
};

// Connects to the display; call on the main thread before any other thread
// touches the desktop. False when there is none: the hub then serves exactly
// as headless. The process stays in the C locale either way. From now on the
// desktop libraries' own messages go to `log`, as lines of the hub's log.
bool openTrayDisplay(const TrayLog& log);

// Shows the item and runs the desktop's main loop on the calling thread until
// "Quit Corvane Hub" is chosen or endTray() is called. Needs openTrayDisplay()
// to have succeeded. Replies from the hub that arrive later are dropped. The
// item waits for a slow session bus and tray host (see tray_item.h).
void runTray(const TraySetup& setup);

// Makes runTray return soon (for a server that stopped on a signal). Safe from
// any thread; when called before runTray, runTray returns at once.
void endTray();

}  // namespace corvane
