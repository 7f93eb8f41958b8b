// The service's side on the desktop: the tray module, loaded only when a tray
// is to show (so a headless hub never maps GTK), the item in the tray, and the
// desktop notes that go out through the tray's main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "corvane_hub/base/logger.h"
#include "corvane_hub/notify/notifier.h"
#include "corvane_hub/service/startup_banner.h"
#include "corvane_hub/tray/tray_module.h"

namespace corvane {

// The tray's lines in the hub's log.
TrayLog trayLog(const Logger& log);

class DesktopSide {
public:
    // With no display (or no tray module) the hub serves exactly as headless,
    // the main thread being the network thread; only a tray to show loads the
    // module, and with it GTK. Notes open only beside a tray that shows, and
    // only when `notes`; each that is not shown is warned of once a streak.
    static DesktopSide open(bool headless, bool displayNamed, bool notes, const Logger& log);
    DesktopSide(DesktopSide&&) = default;
    DesktopSide(const DesktopSide&) = delete;
    DesktopSide& operator=(const DesktopSide&) = delete;

    bool showsTray() const { return showsTray_; }
    // What the banner says of the tray.
    TrayShown shown(bool headless) const;

    // `moment` as a desktop note whose action opens `boardAddress`'s view of
    // it; nothing without notes. Safe from any thread.
    void showNote(const Moment& moment, const std::string& boardAddress) const;

    // As TrayModule::run and end; only when the tray shows.
    void runTray(const TraySetup& setup) const { tray_->run(setup); }
    void endTray() const { tray_->end(); }
    // Call on the main thread once the tray (if any) has stopped.
    void closeNotes();

private:
    DesktopSide() = default;

    std::optional<TrayModule> tray_;
    bool showsTray_ = false;
    bool missesModule_ = false;  // a display to show on, but no module to show with
    DesktopNotes* notes_ = nullptr;
};

}  // namespace corvane
