// Opening an address in the desktop's browser, for the tray's "Open in
// browser" and for a click on a desktop notification. Tray module only.
#pragma once

#include <string>

namespace corvane {

// The default handler GIO knows for the address, else xdg-open with the
// address as its one argument (no shell in between). What either writes goes
// to browser.log in $XDG_STATE_HOME/CorvaneHub (~/.local/state/CorvaneHub),
// not to the hub's log. Main thread only.
void openAddress(const std::string& address);

}  // namespace corvane
