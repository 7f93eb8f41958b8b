// The tray menu's entries, check marks, enabled states, tooltip and tint.
#include "corvane_hub/tray/tray_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

// The menu as an outline: one line per entry, submenus indented, with the
// entry's check mark ("[x]"/"[ ]", "(o)"/"( )") and "(off)" when disabled.
void outline(const std::vector<MenuEntry>& entries, const TrayReading& reading, const std::string& indent,
             std::vector<std::string>& lines) {
    for (const MenuEntry& entry : entries) {
        std::string line = indent;
        if (entry.kind == MenuEntry::Kind::separator) {
            lines.push_back(line + "---");
            continue;
        }
        if (entry.mark != MenuEntry::Mark::none) {
            bool checked = entry.action && isChecked(*entry.action, reading);
            bool radio = entry.mark == MenuEntry::Mark::radio;
            line += radio ? (checked ? "(o) " : "( ) ") : (checked ? "[x] " : "[ ] ");
        }
        line += entry.title;
        if (!isEnabled(entry, reading)) line += " (off)";
        lines.push_back(line);
        outline(entry.submenu, reading, indent + "  ", lines);
    }
}

std::vector<std::string> outline(const TrayReading& reading, std::int64_t port = 8787) {
    std::vector<std::string> lines;
    outline(trayMenu(port), reading, "", lines);
    return lines;
}

TEST(TrayMenu, FreshHubShowsTheWholeMenuInOrder) {
    TrayReading reading;  // glance view, 28 s, no demo, switch off, serving
    std::vector<std::string> expected = {
        "[x] Live board",
        "  [x] Glance view",
        "  [ ] Detail view",
        "  ---",
        "  Open in browser (localhost:8787)",
        "Demo scenario",
        "  [ ] healthy",
        "  [ ] watch",
        "  [ ] alert",
        "  [ ] staleFeed",
        "  [ ] quotaPressure",
        "Pair a screen or phone…",
        "---",
        "[ ] LLM verdict (local model)",
        "[ ] Pause serving",
        "[x] Notifications",
        "Settings",
        "  Screen rotation speed (off)",
        "  ( ) Fast (15s)",
        "  (o) Normal (28s)",
        "  ( ) Slow (45s)",
        "  ( ) Very slow (60s)",
        "---",
        "Quit Corvane Hub",
    };
    EXPECT_EQ(outline(reading), expected);
}

TEST(TrayMenu, EntriesCarryTheirActions) {
    std::vector<MenuEntry> menu = trayMenu(9000);
    ASSERT_EQ(menu.size(), 10u);
    EXPECT_EQ(menu[0].action, TrayAction{.kind = TrayAction::Kind::demoOff});
    EXPECT_EQ(menu[0].submenu[3].title, "Open in browser (localhost:9000)");
    EXPECT_EQ(menu[0].submenu[3].action, TrayAction{.kind = TrayAction::Kind::openBoard});
    EXPECT_EQ(menu[1].action, std::nullopt);
    EXPECT_EQ(menu[1].submenu[3].action,
              (TrayAction{.kind = TrayAction::Kind::demoPick, .scenario = Scenario::staleFeed}));
    EXPECT_EQ(menu[2].action, TrayAction{.kind = TrayAction::Kind::pairScreen});
    EXPECT_EQ(menu[6].action, TrayAction{.kind = TrayAction::Kind::toggleNotify});
    EXPECT_EQ(menu[7].action, std::nullopt);
    EXPECT_EQ(menu[7].submenu[0].action, std::nullopt);
    EXPECT_EQ(menu[7].submenu[3].action, (TrayAction{.kind = TrayAction::Kind::pickSpeed, .seconds = 45}));
    EXPECT_EQ(menu[9].action, TrayAction{.kind = TrayAction::Kind::quit});
}

TEST(TrayMenu, DetailViewClearsAndDisablesTheModelSwitch) {
    TrayReading glance{.useLLMVerdict = true};
    std::vector<std::string> lines = outline(glance);
    EXPECT_EQ(lines[1], "  [x] Glance view");
    EXPECT_EQ(lines[2], "  [ ] Detail view");
    EXPECT_EQ(lines[13], "[x] LLM verdict (local model)");

    TrayReading detail{.useLLMVerdict = true, .boardView = "detail"};
    lines = outline(detail);
    EXPECT_EQ(lines[1], "  [ ] Glance view");
    EXPECT_EQ(lines[2], "  [x] Detail view");
    EXPECT_EQ(lines[13], "[ ] LLM verdict (local model) (off)");
}

TEST(TrayMenu, RunningDemoIsCheckedInsteadOfTheLiveBoard) {
    TrayReading reading{.demo = Scenario::watch};
    std::vector<std::string> lines = outline(reading);
    EXPECT_EQ(lines[0], "[ ] Live board");
    EXPECT_EQ(lines[6], "  [ ] healthy");
    EXPECT_EQ(lines[7], "  [x] watch");
    EXPECT_EQ(lines[8], "  [ ] alert");
}

TEST(TrayMenu, PauseAndNotificationsAreChecked) {
    EXPECT_EQ(outline(TrayReading{.paused = true})[14], "[x] Pause serving");
    EXPECT_EQ(outline(TrayReading{.notify = false})[15], "[ ] Notifications");
}

TEST(TrayMenu, SpeedIsCheckedOnlyOnAnExactMatch) {
    struct Case {
        double hold;
        std::vector<std::string> speeds;
    };
    const Case cases[] = {
        {15, {"  (o) Fast (15s)", "  ( ) Normal (28s)", "  ( ) Slow (45s)", "  ( ) Very slow (60s)"}},
        {45, {"  ( ) Fast (15s)", "  ( ) Normal (28s)", "  (o) Slow (45s)", "  ( ) Very slow (60s)"}},
        {20, {"  ( ) Fast (15s)", "  ( ) Normal (28s)", "  ( ) Slow (45s)", "  ( ) Very slow (60s)"}},
        {45.5, {"  ( ) Fast (15s)", "  ( ) Normal (28s)", "  ( ) Slow (45s)", "  ( ) Very slow (60s)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hold);
        std::vector<std::string> lines = outline(TrayReading{.segmentHold = c.hold});
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 18, lines.begin() + 22), c.speeds);
    }
}

TEST(TrayMenu, BoardAddressFollowsTheView) {
    EXPECT_EQ(pairingPageAddress(8787), "http://localhost:8787/pair");
    EXPECT_EQ(boardAddress(8787, "glance"), "http://localhost:8787/");
    EXPECT_EQ(boardAddress(8787, "detail"), "http://localhost:8787/classic");
    EXPECT_EQ(boardAddress(1234, "anything"), "http://localhost:1234/");
}

TEST(TrayLook, TooltipCountsWithSingularAndPlural) {
    struct Case {
        std::size_t sessions;
        std::size_t screens;
        OverallStatus status;
        const char* expected;
    };
    const Case cases[] = {
        {1, 2, OverallStatus::watch, "1 session · 2 screens · watch"},
        {0, 0, OverallStatus::healthy, "0 sessions · 0 screens · healthy"},
        {3, 1, OverallStatus::alert, "3 sessions · 1 screen · alert"},
        {11, 21, OverallStatus::healthy, "11 sessions · 21 screens · healthy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(tooltipText({.screens = c.screens, .sessions = c.sessions, .status = c.status}), c.expected);
    }
}

TEST(TrayLook, TintFollowsTheStatusAndIsGrayWhilePaused) {
    EXPECT_EQ(trayTint({.status = OverallStatus::healthy}), (TrayTint{"healthy", "#2e9e5b"}));
    EXPECT_EQ(trayTint({.status = OverallStatus::watch}).name, "watch");
    EXPECT_EQ(trayTint({.status = OverallStatus::alert}).name, "alert");
    for (OverallStatus status : {OverallStatus::healthy, OverallStatus::watch, OverallStatus::alert}) {
        SCOPED_TRACE(toText(status));
        EXPECT_EQ(trayTint({.status = status, .paused = true}).name, "paused");
    }
}

TEST(TrayAction, OnlyTheBrowserAndQuitStayOutOfTheHub) {
    EXPECT_TRUE(changesHub({.kind = TrayAction::Kind::demoOff}));
    EXPECT_TRUE(changesHub({.kind = TrayAction::Kind::pickSpeed, .seconds = 15}));
    EXPECT_FALSE(changesHub({.kind = TrayAction::Kind::openBoard}));
    EXPECT_FALSE(changesHub({.kind = TrayAction::Kind::pairScreen}));
    EXPECT_FALSE(changesHub({.kind = TrayAction::Kind::quit}));
}

}  // namespace
}  // namespace corvane
