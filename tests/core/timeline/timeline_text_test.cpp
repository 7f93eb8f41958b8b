#include "core/timeline/timeline_text.h"

#include <gtest/gtest.h>

#include "core/text/iso_time.h"

namespace corvane {
namespace {

// "HH:MM:SS" in UTC, from the hub's own form.
std::string utcClock(double t) { return isoTimeText(t).substr(11, 8); }

TEST(TimelineText, DurationsReadAsAPersonSaysThem) {
    struct Case {
        double seconds;
        const char* expected;
    } cases[] = {{0, "0 s"}, {0.4, "0 s"}, {42, "42 s"}, {60, "1 min"}, {185, "3 min 5 s"},
                 {3600, "1 h"}, {7830, "2 h 10 min"}, {-5, "0 s"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(durationText(c.seconds), c.expected);
    }
}

TEST(TimelineText, EachKindOfItemAsOneLine) {
    const double now = *parseIsoTime("2026-01-05T10:05:00Z");
    struct Case {
        const char* name;
        const char* item;
        const char* expected;
    } cases[] = {
        {"a failed call",
         R"({"kind":"tool","start":"2026-01-05T10:00:00Z","end":"2026-01-05T10:00:42Z","label":"Bash: npm test","outcome":"failed","tool":"Bash","detail":"exit code 1"})",
         "Bash: npm test \u00b7 42 s \u00b7 failed: exit code 1"},
        {"an open call runs to now",
         R"({"kind":"tool","start":"2026-01-05T10:04:00Z","label":"Edit: a.ts","outcome":"open"})",
         "Edit: a.ts \u00b7 1 min \u00b7 open"},
        {"an answered wait",
         R"({"kind":"wait","start":"2026-01-05T10:00:00Z","end":"2026-01-05T10:00:12Z","label":"Bash: rm -rf build","outcome":"answered","detail":"allowed"})",
         "waiting on you: Bash: rm -rf build \u00b7 12 s \u00b7 answered (allowed)"},
        {"folded API errors",
         R"({"kind":"api_error","start":"2026-01-05T10:00:00Z","end":"2026-01-05T10:00:30Z","label":"API overloaded","outcome":"recovered","count":3,"status":529})",
         "API errors: API overloaded \u00d73 (529) \u00b7 30 s \u00b7 recovered"},
        {"a call's own duration, not the span that held its permission prompt",
         R"({"kind":"tool","start":"2026-01-05T10:00:00Z","end":"2026-01-05T10:00:30Z","label":"Bash: npm test","outcome":"ok","duration_ms":2400})",
         "Bash: npm test \u00b7 2 s \u00b7 ok"},
        {"a call sent to the background",
         R"({"kind":"tool","start":"2026-01-05T10:00:00Z","end":"2026-01-05T10:00:00Z","label":"Bash: npm run test:all","outcome":"background","duration_ms":12})",
         "Bash: npm run test:all \u00b7 started in background"},
        {"a call the auto mode refused",
         R"({"kind":"tool","start":"2026-01-05T10:00:00Z","end":"2026-01-05T10:00:01Z","label":"Bash: rm -rf /","outcome":"refused","detail":"destructive"})",
         "Bash: rm -rf / \u00b7 1 s \u00b7 auto mode refused: destructive"},
        {"a question answered",
         R"({"kind":"wait","start":"2026-01-05T10:00:00Z","end":"2026-01-05T10:00:12Z","label":"AskUserQuestion","outcome":"answered"})",
         "waiting on you: AskUserQuestion \u00b7 12 s \u00b7 answered"},
        {"a stop on an API error",
         R"({"kind":"stop","start":"2026-01-05T10:00:00Z","end":"2026-01-05T10:00:00Z","label":"usage limit","outcome":"failed"})",
         "turn stopped: usage limit"},
        {"a compaction from its start to its end",
         R"({"kind":"compact","start":"2026-01-05T10:00:00Z","end":"2026-01-05T10:00:40Z","label":"manual","outcome":"ok","detail":"Opus 4.1 \u00b7 87% context"})",
         "context compacted (manual) \u00b7 at Opus 4.1 \u00b7 87% context \u00b7 40 s \u00b7 ok"},
        {"a resume with the model it goes on with",
         R"({"kind":"session","start":"2026-01-05T10:00:00Z","end":"2026-01-05T10:00:00Z","label":"resume","outcome":"resumed","detail":"Sonnet 4.5 \u00b7 43% context"})",
         "session resumed (resume) \u00b7 Sonnet 4.5 \u00b7 43% context"},
        {"a session start",
         R"({"kind":"session","start":"2026-01-05T10:00:00Z","end":"2026-01-05T10:00:00Z","label":"startup","outcome":"started"})",
         "session started (startup)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(itemText(*parseJson(c.item), now), c.expected);
    }
}

TEST(TimelineText, TimelineAndSessionsAreAlignedColumns) {
    auto timeline = parseJson(R"({"at":"2026-01-05T10:05:00Z",
        "session":{"id":"7f3c2a9e-5b1d","label":"shop-api 7f3c2a9e","cwd":"/home/dev/shop-api","state":"idle",
                   "turns":1,"tool_calls":2,"failures":1,"waiting_seconds":12,"cost":0.4213},
        "items":[{"kind":"turn","start":"2026-01-05T10:00:00Z","end":"2026-01-05T10:03:00Z","label":"","outcome":"finished"},
                 {"kind":"tool","start":"2026-01-05T10:00:05Z","end":"2026-01-05T10:00:47Z","label":"Bash: npm test","outcome":"failed","detail":"exit code 1"},
                 {"kind":"tool","start":"2026-01-05T10:01:00Z","end":"2026-01-05T10:01:01Z","label":"Edit: a.ts","outcome":"ok"}]})");
    EXPECT_EQ(timelineText(*timeline, utcClock),
              "shop-api 7f3c2a9e \u00b7 idle \u00b7 /home/dev/shop-api\n"
              "1 turn, 2 tool calls, 1 failed, 12 s waiting on you, cost $0.42\n"
              "\n"
              "10:00:00  turn  3 min  turn            finished\n"
              "10:00:05  tool   42 s  Bash: npm test  failed: exit code 1\n"
              "10:01:00  tool    1 s  Edit: a.ts      ok\n");

    auto list = parseJson(R"({"at":"2026-01-05T10:05:00Z","sessions":[
        {"id":"7f3c2a9e-5b1d","label":"shop-api 7f3c2a9e","state":"idle","last_seen":"2026-01-05T10:03:00Z","turns":1,"tool_calls":2,"failures":1,"waiting_seconds":12,"cost":0.4213},
        {"id":"0a1b2c3d-0000","label":"docs 0a1b2c3d","state":"gone","last_seen":"2026-01-05T09:00:00Z","turns":12,"tool_calls":140,"failures":0,"waiting_seconds":0}]})");
    EXPECT_EQ(sessionsTable(*list, utcClock),
              "ID        LABEL              STATE  LAST SEEN  TURNS  TOOLS  FAILED  STOPS  WAITED   COST\n"
              "7f3c2a9e  shop-api 7f3c2a9e  idle   10:03:00       1      2       1      0    12 s  $0.42\n"
              "0a1b2c3d  docs 0a1b2c3d      gone   09:00:00      12    140       0      0     0 s      -\n");
}

TEST(TimelineText, TextsFromTheAgentsCannotActOnTheTerminal) {
    auto timeline = parseJson(R"({"at":"2026-01-05T10:05:00Z",
        "session":{"label":"\u001b]0;owned\u0007 x","cwd":"/tmp/\u001b[2J","state":"idle"},
        "items":[{"kind":"tool","start":"2026-01-05T10:00:05Z","end":"2026-01-05T10:00:47Z",
                  "label":"Bash: echo\tok\n10:00:06  tool  1 s  forged  ok","outcome":"failed","detail":"gpj\u202e.exe"}]})");
    EXPECT_EQ(timelineText(*timeline, utcClock),
              "\\e]0;owned\\a x \u00b7 idle \u00b7 /tmp/\\e[2J\n"
              "0 turns, 0 tool calls, 0 failed, 0 s waiting on you, cost -\n"
              "\n"
              "10:00:05  tool  42 s  Bash: echo\\tok\\n10:00:06  tool  1 s  forged  ok  failed: gpj\\u202e.exe\n");

    auto list = parseJson(R"({"sessions":[{"id":"\u009b2J","label":"a\u2066b","state":"idle"}]})");
    EXPECT_EQ(sessionsTable(*list, utcClock),
              "ID        LABEL     STATE  LAST SEEN  TURNS  TOOLS  FAILED  STOPS  WAITED  COST\n"
              "\\u009b2J  a\\u2066b  idle   ?              0      0       0      0     0 s     -\n");
    EXPECT_EQ(pickSession(*list, "\x1b[2J").failure, "no session in the last day is named \"\\e[2J\"");
}

TEST(TimelineText, ASessionIsPickedByIdPrefixOrLabel) {
    auto list = parseJson(R"({"sessions":[{"id":"7f3c2a9e-1","label":"shop-api 7f3c2a9e"},
        {"id":"7f00aaaa-2","label":"shop-web 7f00aaaa"},{"id":"shop","label":"other shop"}]})");
    struct Case {
        const char* wanted;
        const char* id;  // empty: refused
    } cases[] = {{"", "7f3c2a9e-1"}, {"7f3", "7f3c2a9e-1"}, {"7f", ""}, {"shop-web", "7f00aaaa-2"},
                 {"shop", "shop"}, {"shop-", ""}, {"other shop", "shop"}, {"nothing", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        SessionPick pick = pickSession(*list, c.wanted);
        EXPECT_EQ(pick.id, c.id);
        EXPECT_EQ(pick.failure.empty(), !std::string(c.id).empty());
    }
    EXPECT_EQ(pickSession(*parseJson(R"({"sessions":[]})"), "").failure, "the hub has seen no session in the last day");
}

}  // namespace
}  // namespace corvane
