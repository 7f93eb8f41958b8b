// The tray menu's entries and the rules for their check marks and enabled states.
#include "corvane_hub/tray/tray_menu.h"

namespace corvane {

namespace {

using Kind = TrayAction::Kind;

MenuEntry item(std::string title, TrayAction action, MenuEntry::Mark mark = MenuEntry::Mark::none) {
    return {.title = std::move(title), .action = action, .mark = mark};
}

MenuEntry separator() { return {.kind = MenuEntry::Kind::separator}; }

MenuEntry submenu(std::string title, std::vector<MenuEntry> entries) {
    return {.title = std::move(title), .submenu = std::move(entries)};
}

struct Speed {
    const char* title;
    double seconds;
};
// 28 seconds is the glance page's own default.
constexpr Speed kSpeeds[] = {{"Fast (15s)", 15}, {"Normal (28s)", 28}, {"Slow (45s)", 45}, {"Very slow (60s)", 60}};

MenuEntry liveBoard(std::int64_t port) {
    MenuEntry entry = item("Live board", {.kind = Kind::demoOff}, MenuEntry::Mark::check);
    entry.submenu = {
        item("Glance view", {.kind = Kind::pickGlance}, MenuEntry::Mark::check),
        item("Detail view", {.kind = Kind::pickDetail}, MenuEntry::Mark::check),
        separator(),
        item("Open in browser (localhost:" + std::to_string(port) + ")", {.kind = Kind::openBoard}),
    };
    return entry;
}

MenuEntry demoScenarios() {
    std::vector<MenuEntry> entries;
    for (Scenario scenario : kAllScenarios) {
        entries.push_back(
            item(std::string(toText(scenario)), {.kind = Kind::demoPick, .scenario = scenario}, MenuEntry::Mark::check));
    }
    return submenu("Demo scenario", std::move(entries));
}

MenuEntry settings() {
    std::vector<MenuEntry> entries{{.kind = MenuEntry::Kind::heading, .title = "Screen rotation speed"}};
    for (const Speed& speed : kSpeeds) {
        entries.push_back(item(speed.title, {.kind = Kind::pickSpeed, .seconds = speed.seconds}, MenuEntry::Mark::radio));
    }
    return submenu("Settings", std::move(entries));
}

bool showsDetail(const TrayReading& reading) { return reading.boardView == "detail"; }

}  // namespace

std::vector<MenuEntry> trayMenu(std::int64_t port) {
    return {
        liveBoard(port),
        demoScenarios(),
        item("Pair a screen or phone…", {.kind = Kind::pairScreen}),
        separator(),
        item("LLM verdict (local model)", {.kind = Kind::toggleLLM}, MenuEntry::Mark::check),
        item("Pause serving", {.kind = Kind::togglePause}, MenuEntry::Mark::check),
        item("Notifications", {.kind = Kind::toggleNotify}, MenuEntry::Mark::check),
        settings(),
        separator(),
        item("Quit Corvane Hub", {.kind = Kind::quit}),
    };
}

bool isChecked(const TrayAction& action, const TrayReading& reading) {
    switch (action.kind) {
        case Kind::demoOff: return !reading.demo.has_value();
        case Kind::demoPick: return action.scenario.has_value() && reading.demo == action.scenario;
        case Kind::pickGlance: return !showsDetail(reading);
        case Kind::pickDetail: return showsDetail(reading);
        case Kind::toggleLLM: return reading.useLLMVerdict && !showsDetail(reading);
        case Kind::togglePause: return reading.paused;
        case Kind::toggleNotify: return reading.notify;
        // Exact match on purpose: a stored hold of 20 s checks no speed.
        case Kind::pickSpeed: return reading.segmentHold == action.seconds;
        case Kind::openBoard:
        case Kind::pairScreen:
        case Kind::quit: return false;
    }
    return false;
}

bool isEnabled(const MenuEntry& entry, const TrayReading& reading) {
    if (entry.kind != MenuEntry::Kind::item) return false;
    if (entry.action && entry.action->kind == Kind::toggleLLM) return !showsDetail(reading);
    return true;
}

std::string pairingPageAddress(std::int64_t port) { return "http://localhost:" + std::to_string(port) + "/pair"; }

std::string boardAddress(std::int64_t port, const std::string& boardView) {
    return "http://localhost:" + std::to_string(port) + (boardView == "detail" ? "/classic" : "/");
}

}  // namespace corvane
