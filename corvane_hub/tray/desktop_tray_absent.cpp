// The tray in a build without GTK or libayatana-appindicator3: there is never
// a display to show it on, so the hub serves headless.
#include "corvane_hub/tray/desktop_tray.h"

namespace corvane {

bool openTrayDisplay() { return false; }

void runTray(const TraySetup&) {}

void endTray() {}

}  // namespace corvane
