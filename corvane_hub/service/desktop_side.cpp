// Opening the tray and the notes, and a moment as a note.
#include "corvane_hub/service/desktop_side.h"

#include <memory>

#include "corvane_hub/base/failure_streak.h"
#include "corvane_hub/notify/push_request.h"

namespace corvane {
namespace {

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

}  // namespace

TrayLog trayLog(const Logger& log) {
    return {.info = [log](const std::string& line) { log.info(line); },
            .warn = [log](const std::string& line) { log.warn(line); },
            .error = [log](const std::string& line) { log.error(line); }};
}

DesktopSide DesktopSide::open(bool headless, bool displayNamed, bool notes, const Logger& log) {
    DesktopSide side;
    if (!headless && displayNamed) {
        std::string whyNot;
        side.tray_ = TrayModule::load(whyNot);
        if (!whyNot.empty()) log.warn("no tray: " + whyNot);
        side.missesModule_ = !side.tray_;
    }
    side.showsTray_ = side.tray_ && side.tray_->openDisplay(trayLog(log));
    if (side.showsTray_ && notes) side.notes_ = side.tray_->openNotes(desktopNotesLogged(log));
    return side;
}

TrayShown DesktopSide::shown(bool headless) const {
    if (showsTray_) return TrayShown::starting;
    if (headless) return TrayShown::headless;
    return missesModule_ ? TrayShown::noModule : TrayShown::noDisplay;
}

void DesktopSide::showNote(const Moment& moment, const std::string& boardAddress) const {
    if (!notes_) return;
    tray_->showNote(notes_, {.title = moment.title,
                             .body = moment.message,
                             .status = moment.status,
                             .openAddress = momentLink(moment, boardAddress)});
}

void DesktopSide::closeNotes() {
    if (notes_) tray_->closeNotes(notes_);
    notes_ = nullptr;
}

}  // namespace corvane
