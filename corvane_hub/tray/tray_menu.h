// The tray menu as data: entries with titles, order, separators, submenus and
// actions, and which of them carry a check mark or are enabled for a reading.
// The desktop layer builds its widgets from this once and re-applies the marks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane_hub/tray/tray_action.h"
#include "corvane_hub/tray/tray_reading.h"

namespace corvane {

struct MenuEntry {
    enum class Kind {
        item,       // chosen to run `action`, or opens `submenu`
        separator,
        heading,    // a disabled label
    };
    // How a check mark is drawn: a tick, or a dot for one choice of a group.
    enum class Mark { none, check, radio };

    Kind kind = Kind::item;
    std::string title;
    std::optional<TrayAction> action;
    Mark mark = Mark::none;
    std::vector<MenuEntry> submenu;

    bool operator==(const MenuEntry&) const = default;
};

// The whole menu for a hub listening on `port`, top level first.
std::vector<MenuEntry> trayMenu(std::int64_t port);

// Whether the entry running `action` carries a check mark (false for entries
// that never do).
bool isChecked(const TrayAction& action, const TrayReading& reading);
// Whether the entry can be chosen: the language-model switch only while the
// screens show the glance view (the detail view has no verdict); headings never.
bool isEnabled(const MenuEntry& entry, const TrayReading& reading);

// The address "Pair a screen or phone…" opens: the pairing page, which only this
// machine may read ("http://localhost:8787/pair").
std::string pairingPageAddress(std::int64_t port);

// The address "Open in browser" opens: the detail page for the detail view,
// the glance page otherwise ("http://localhost:8787/classic").
std::string boardAddress(std::int64_t port, const std::string& boardView);

}  // namespace corvane
