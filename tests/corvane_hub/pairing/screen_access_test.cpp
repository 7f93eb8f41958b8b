#include "corvane_hub/pairing/screen_access.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane {
namespace {

constexpr const char* kKey = "0123456789abcdef";
using Outcome = ScreenDecision::Outcome;

HttpRequest request(std::string method, std::string target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpRequest head;
    head.method = std::move(method);
    head.target = std::move(target);
    head.headers = std::move(headers);
    return head;
}

TEST(ScreenAccess, WhoReadsTheBoard) {
    ScreenPass pass(kKey, std::nullopt);
    const std::string cookie = std::string("theme=dark; corvane_screen=") + kKey;
    struct Case {
        const char* name;
        HttpRequest head;
        bool loopback;
        ScreensMode mode;
        Outcome outcome;
        bool wrongKey = false;
    };
    const Case cases[] = {
        {"loopback reads the pages", request("GET", "/"), true, ScreensMode::paired, Outcome::open},
        {"loopback reads /ws", request("GET", "/ws"), true, ScreensMode::paired, Outcome::open},
        {"loopback sees the pairing page", request("GET", "/pair"), true, ScreensMode::paired, Outcome::open},
        {"network without a key", request("GET", "/classic?view=detail"), false, ScreensMode::paired, Outcome::refused},
        {"network /ws without a key", request("GET", "/ws"), false, ScreensMode::paired, Outcome::refused},
        {"network /api/ without a key", request("GET", "/api/sessions"), false, ScreensMode::paired, Outcome::refused},
        {"any method under /api/", request("POST", "/api/x"), false, ScreensMode::paired, Outcome::refused},
        {"the key in the query", request("GET", std::string("/?view=glance&key=") + kKey), false, ScreensMode::paired,
         Outcome::admitted},
        {"the key percent-encoded", request("GET", "/?key=0123456789abcde%66"), false, ScreensMode::paired,
         Outcome::admitted},
        {"the key in the cookie", request("GET", "/", {{"cookie", cookie}}), false, ScreensMode::paired,
         Outcome::admitted},
        {"the key as a bearer token", request("GET", "/ws", {{"authorization", std::string("Bearer ") + kKey}}), false,
         ScreensMode::paired, Outcome::admitted},
        {"an old key in the query, the right one in the cookie",
         request("GET", "/?key=ffffffffffffffff", {{"cookie", cookie}}), false, ScreensMode::paired, Outcome::admitted},
        {"a wrong key", request("GET", "/?key=ffffffffffffffff"), false, ScreensMode::paired, Outcome::refused, true},
        {"a key that is a prefix", request("GET", "/?key=0123456789abcde"), false, ScreensMode::paired,
         Outcome::refused, true},
        {"the key only in another cookie's name", request("GET", "/", {{"cookie", std::string("x=") + kKey}}), false,
         ScreensMode::paired, Outcome::refused},
        {"an empty key", request("GET", "/?key="), false, ScreensMode::paired, Outcome::refused},
        {"the pairing page from the network", request("GET", "/pair"), false, ScreensMode::paired, Outcome::hidden},
        {"the pairing page even when open", request("GET", "/pair"), false, ScreensMode::open, Outcome::hidden},
        {"open screens", request("GET", "/ws"), false, ScreensMode::open, Outcome::open},
        {"ingest is the token's", request("POST", "/webhooks/claude"), false, ScreensMode::paired, Outcome::open},
        {"health stays open", request("GET", "/healthz"), false, ScreensMode::paired, Outcome::open},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenDecision decision = decideScreen(c.head, c.loopback, c.mode, pass);
        EXPECT_EQ(decision.outcome, c.outcome);
        EXPECT_EQ(decision.wrongKey, c.wrongKey);
    }
}

// A script with the control token reads as this machine does: not held by
// the key (a new key does not end it), and never shown the pairing page.
TEST(ScreenAccess, TheControlTokenReadsTheBoardButNotThePairingPage) {
    ScreenPass pass(kKey, std::nullopt);
    for (const char* target : {"/ws", "/api/sessions", "/classic"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(decideScreen(request("GET", target), false, ScreensMode::paired, pass, true).outcome, Outcome::open);
    }
    EXPECT_EQ(decideScreen(request("GET", "/pair"), false, ScreensMode::paired, pass, true).outcome, Outcome::hidden);
}

TEST(ScreenAccess, ANewKeyEndsTheScreensOfTheOld) {
    ScreenPass pass(kKey, std::nullopt);
    auto generation = pass.admits(kKey);
    ASSERT_TRUE(generation);
    int stopped = 0;
    auto held = pass.holdScreen(*generation, [&] { ++stopped; });
    auto released = pass.holdScreen(*generation, [&] { stopped += 100; });
    ASSERT_TRUE(held && released);
    pass.releaseScreen(*released);

    ScreenPass::Renewal renewal = pass.renew();
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(renewal.key.size(), 16u);
    EXPECT_NE(renewal.key, kKey);
    EXPECT_FALSE(pass.admits(kKey));
    EXPECT_TRUE(pass.admits(renewal.key));
    EXPECT_FALSE(pass.holdScreen(*generation, [] {})) << "checked with the old key, held after the new one";
    EXPECT_FALSE(ScreenPass("", std::nullopt).admits("")) << "no key admits nobody";
}

TEST(ScreenAccess, SettingsAndCookie) {
    EXPECT_EQ(readScreensMode(std::nullopt).mode, ScreensMode::paired);
    EXPECT_EQ(readScreensMode("paired").mode, ScreensMode::paired);
    EXPECT_EQ(readScreensMode("open").mode, ScreensMode::open);
    ScreensReading odd = readScreensMode("Open");
    EXPECT_EQ(odd.mode, ScreensMode::paired);
    EXPECT_TRUE(odd.problem);
    EXPECT_EQ(screenCookieHeader(kKey), std::string("Set-Cookie: corvane_screen=") + kKey +
                                            "; Path=/; Max-Age=34560000; HttpOnly; SameSite=Strict\r\n");
    EXPECT_EQ(queryParameter("/?a=1&key=x%20y+z", "key"), "x y z");
    EXPECT_EQ(queryParameter("/?keys=1", "key"), std::nullopt);
    EXPECT_EQ(queryParameter("/", "key"), std::nullopt);
}

}  // namespace
}  // namespace corvane
