#include "corvane_hub/pairing/pairing_pages.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(PairingPages, TheAddressesNameTheirPageAndTheDetailOnePinsIt) {
    struct Case {
        const char* name;
        ScreensMode mode;
        const char* page;
        const char* expected;
    };
    const Case cases[] = {
        {"glance, paired", ScreensMode::paired, "/", "http://192.168.1.20:8787/?key=k1"},
        {"detail, paired", ScreensMode::paired, "/classic", "http://192.168.1.20:8787/classic?key=k1&pin"},
        {"glance, open", ScreensMode::open, "/", "http://192.168.1.20:8787/"},
        {"detail, open", ScreensMode::open, "/classic", "http://192.168.1.20:8787/classic?pin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PairingFacts facts{.mode = c.mode, .lanAddress = "192.168.1.20", .port = 8787, .key = "k1"};
        EXPECT_EQ(pairingAddress(facts, c.page), c.expected);
    }
    EXPECT_EQ(pairingAddress(PairingFacts{.port = 8787, .key = "k1"}, "/classic"), std::nullopt);
    Json json = pairingJson({.lanAddress = "192.168.1.20", .port = 8787, .key = "k1"});
    EXPECT_EQ(json["detail"], "http://192.168.1.20:8787/classic?key=k1&pin");
}

}  // namespace
}  // namespace corvane
