// The desktop tray as a module loaded at run time: a hub that shows no tray
// (headless, no display, or a build without GTK) never maps GTK and its
// libraries. The module exports one C function that hands out its entry
// table; module_loader.h finds and loads it.
#pragma once

#include <optional>
#include <string>

#include "corvane_hub/tray/desktop_notes.h"
#include "corvane_hub/tray/desktop_tray.h"

namespace corvane {

// What the module offers: the functions of desktop_tray.h and desktop_notes.h.
struct TrayModuleEntry {
    bool (*openDisplay)(const TrayLog& log);
    void (*run)(const TraySetup& setup);
    void (*end)();
    DesktopNotes* (*openNotes)(DesktopNotesSetup setup);
    void (*showNote)(DesktopNotes* notes, const DesktopNote& note);
    void (*closeNotes)(DesktopNotes* notes);
};

// The file name of the module and the name of its one exported function.
inline constexpr const char* kTrayModuleFile = "corvane-hub-tray.so";
inline constexpr const char* kTrayModuleEntryName = "corvane_tray_module_entry";

class TrayModule {
public:
    // Loads the module; none when it is not there (a build without the tray),
    // or, with the reason in `whyNot`, when it does not load (GTK missing).
    // The module stays loaded for the life of the process: GTK cannot be
    // unloaded.
    static std::optional<TrayModule> load(std::string& whyNot);

    // As openTrayDisplay, runTray and endTray of desktop_tray.h.
    bool openDisplay(const TrayLog& log) const { return entry_->openDisplay(log); }
    void run(const TraySetup& setup) const { entry_->run(setup); }
    void end() const { entry_->end(); }
    // As openDesktopNotes, showDesktopNote and closeDesktopNotes of desktop_notes.h.
    DesktopNotes* openNotes(DesktopNotesSetup setup) const { return entry_->openNotes(std::move(setup)); }
    void showNote(DesktopNotes* notes, const DesktopNote& note) const { entry_->showNote(notes, note); }
    void closeNotes(DesktopNotes* notes) const { entry_->closeNotes(notes); }

private:
    explicit TrayModule(const TrayModuleEntry* entry) : entry_(entry) {}

    const TrayModuleEntry* entry_;
};

}  // namespace corvane
