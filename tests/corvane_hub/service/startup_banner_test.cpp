#include "corvane_hub/service/startup_banner.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

StartupFacts facts() {
    return {.version = "3.2.0",
            .port = 8787,
            .settingsFolder = "/home/me/.local/share/CorvaneHub",
            .modelUrl = "http://127.0.0.1:11434/v1",
            .replay = {.applied = 1}};
}

TEST(StartupBanner, SaysWhereEverythingIsWithoutTheToken) {
    StartupFacts plain = facts();
    EXPECT_EQ(startupBanner(plain),
              (std::vector<std::string>{
                  "Corvane Hub 3.2.0",
                  "listening on port 8787 of every interface; pages: http://127.0.0.1:8787/ (glance) and "
                  "http://127.0.0.1:8787/classic?pin (detail)",
                  "settings in /home/me/.local/share/CorvaneHub; senders need the token, which "
                  "`corvane-hub control token` prints",
                  "tray: none (--headless)",
                  "phrasing: off (template verdicts)",
                  "notifications: no push (notify.url is not set); no desktop notifications with --headless (they "
                  "need the tray)",
                  "journal: replayed 1 event",
              }));
}

TEST(StartupBanner, LinesThatDependOnTheMachineAndTheChoices) {
    struct Case {
        const char* name;
        StartupFacts facts;
        std::size_t line;
        std::string expected;
    } cases[] = {
        {"a LAN address: the pair command, not a bare address", [] { auto f = facts(); f.lanAddress = "192.168.1.20"; return f; }(), 2,
         "on the network (192.168.1.20): screens need the screen key; `corvane-hub control pair` shows it with a QR "
         "code to scan"},
        {"screens open", [] { auto f = facts(); f.lanAddress = "192.168.1.20"; f.screens = ScreensMode::open; return f; }(), 2,
         "on the network, open to every device on it (\"screens\": \"open\"): http://192.168.1.20:8787/ (glance) and "
         "http://192.168.1.20:8787/classic?pin (detail)"},
        {"the tray", [] { auto f = facts(); f.tray = TrayShown::starting; return f; }(), 3,
         "tray: starting (waiting for the desktop's tray to take its item)"},
        {"no display", [] { auto f = facts(); f.tray = TrayShown::noDisplay; return f; }(), 3,
         "tray: none (no desktop display)"},
        {"no tray module", [] { auto f = facts(); f.tray = TrayShown::noModule; return f; }(), 3,
         "tray: none (no corvane-hub-tray.so: the package corvane-hub-desktop has it)"},
        {"phrasing with its model", [] { auto f = facts(); f.phrasing = f.modelAsked = true; f.model = "qwen"; return f; }(),
         4, "phrasing: on, with model qwen at http://127.0.0.1:11434/v1"},
        {"phrasing on, no model yet", [] { auto f = facts(); f.phrasing = f.modelAsked = true; return f; }(), 4,
         "phrasing: on, but no model answers yet at http://127.0.0.1:11434/v1 (template verdicts until one does)"},
        {"off for want of a model", [] { auto f = facts(); f.modelAsked = true; return f; }(), 4,
         "phrasing: off, since no model answers at http://127.0.0.1:11434/v1 (template verdicts)"},
        {"many events", [] { auto f = facts(); f.replay.applied = 412; return f; }(), 6, "journal: replayed 412 events"},
        {"a binary off the PATH", [] { auto f = facts(); f.command = "'/home/me/my build/corvane-hub'"; return f; }(), 2,
         "settings in /home/me/.local/share/CorvaneHub; senders need the token, which "
         "`'/home/me/my build/corvane-hub' control token` prints"},
        {"push and desktop", [] {
             auto f = facts();
             f.tray = TrayShown::starting;
             f.notify = {.pushOrigin = "https://ntfy.example.com:443/…", .format = PushFormat::ntfy, .headers = 1};
             return f;
         }(), 5, "notifications: push to https://ntfy.example.com:443/… (ntfy form, 1 extra header); desktop on"},
        {"desktop switched off", [] {
             auto f = facts();
             f.tray = TrayShown::noDisplay;
             f.notify = {.pushOrigin = "http://10.0.0.2:9000", .headers = 2, .desktop = false};
             return f;
         }(), 5, "notifications: push to http://10.0.0.2:9000 (json form, 2 extra headers); desktop off (notify.desktop is false)"},
        {"no display", [] { auto f = facts(); f.tray = TrayShown::noDisplay; return f; }(), 5,
         "notifications: no push (notify.url is not set); no desktop notifications (no desktop display)"},
        {"switched off", [] { auto f = facts(); f.notify.enabled = false; return f; }(), 5,
         "notifications: off (`corvane-hub control notify on` switches them on)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = startupBanner(c.facts);
        ASSERT_GT(lines.size(), c.line);
        EXPECT_EQ(lines[c.line], c.expected);
    }
}

}  // namespace
}  // namespace corvane
