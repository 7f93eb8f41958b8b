#include "corvane_hub/startup_banner.h"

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
                  "http://127.0.0.1:8787/classic (detail)",
                  "settings in /home/me/.local/share/CorvaneHub; senders need the token, which "
                  "`corvane-hub control token` prints",
                  "tray: none (--headless)",
                  "phrasing: off (template verdicts)",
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
        {"a LAN address", [] { auto f = facts(); f.lanAddress = "192.168.1.20"; return f; }(), 2,
         "on the network: http://192.168.1.20:8787/ (glance) and http://192.168.1.20:8787/classic (detail)"},
        {"the tray", [] { auto f = facts(); f.tray = TrayShown::shown; return f; }(), 3, "tray: shown"},
        {"no display", [] { auto f = facts(); f.tray = TrayShown::noDisplay; return f; }(), 3,
         "tray: none (no desktop display)"},
        {"phrasing with its model", [] { auto f = facts(); f.phrasing = f.modelAsked = true; f.model = "qwen"; return f; }(),
         4, "phrasing: on, with model qwen at http://127.0.0.1:11434/v1"},
        {"phrasing on, no model yet", [] { auto f = facts(); f.phrasing = f.modelAsked = true; return f; }(), 4,
         "phrasing: on, but no model answers yet at http://127.0.0.1:11434/v1 (template verdicts until one does)"},
        {"off for want of a model", [] { auto f = facts(); f.modelAsked = true; return f; }(), 4,
         "phrasing: off, since no model answers at http://127.0.0.1:11434/v1 (template verdicts)"},
        {"many events", [] { auto f = facts(); f.replay.applied = 412; return f; }(), 5, "journal: replayed 412 events"},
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
