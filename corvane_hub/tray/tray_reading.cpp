// The tray item's tooltip text and tint.
#include "corvane_hub/tray/tray_reading.h"

namespace corvane {

namespace {

std::string counted(std::size_t count, std::string_view noun) {
    std::string text = std::to_string(count);
    text += ' ';
    text += noun;
    if (count != 1) text += 's';
    return text;
}

}  // namespace

std::string tooltipText(const TrayReading& reading) {
    return counted(reading.sessions, "session") + " · " + counted(reading.screens, "screen") + " · " +
           std::string(toText(reading.status));
}

TrayTint trayTint(const TrayReading& reading) {
    if (reading.paused) return kTrayTints[3];
    switch (reading.status) {
        case OverallStatus::healthy: return kTrayTints[0];
        case OverallStatus::watch: return kTrayTints[1];
        case OverallStatus::alert: return kTrayTints[2];
    }
    return kTrayTints[0];
}

}  // namespace corvane
