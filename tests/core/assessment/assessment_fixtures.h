// Small builders shared by the assessment tests: sessions placed on a board
// at fixed ages before one fixed `now`.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/board/board.h"
#include "core/records/session.h"
#include "core/text/iso_time.h"

namespace corvane::testing {

// 2026-01-05T14:05:00Z: hour 14 in UTC.
inline constexpr double kNow = 1767621900;

// A session that entered `state` `sinceAgo` seconds before kNow and was last
// updated `updatedAgo` seconds before it (none leaves the field absent).
inline Session sessionAged(const std::string& id, const std::string& label, SessionState state,
                           std::optional<double> sinceAgo, std::optional<double> updatedAgo) {
    Session s(id, label, state);
    if (sinceAgo) s.since = isoTimeText(kNow - *sinceAgo);
    if (updatedAgo) s.updated = isoTimeText(kNow - *updatedAgo);
    return s;
}

// A hook event for `id` received at `rx`.
inline HookEvent hook(const std::string& id, const std::string& name, double rx) {
    HookEvent e;
    e.sessionID = id;
    e.hookEventName = name;
    e.cwd = "/work/" + id;
    e.rx = rx;
    return e;
}

// A board whose one working session "s1" went quiet in some way, and whether
// that is a stuck session: the rollup and the rail read it alike.
struct QuietCase {
    const char* name;
    void (*play)(Board& board);
    bool stuck;
};

inline HookEvent bashCall(const std::string& name, double rx) {
    HookEvent e = hook("s1", name, rx);
    e.toolName = "Bash";
    e.toolUseID = "t1";
    e.toolInput = Json{{"command", "terraform apply"}};
    return e;
}

inline const std::vector<QuietCase>& quietCases() {
    static const std::vector<QuietCase> cases = {
        {"a call open 3 min",
         [](Board& b) {
             b.apply(hook("s1", "UserPromptSubmit", kNow - 200), kNow);
             b.apply(bashCall("PreToolUse", kNow - 180), kNow);
         },
         false},
        {"a call open 1 h",
         [](Board& b) {
             b.apply(hook("s1", "UserPromptSubmit", kNow - 3700), kNow);
             b.apply(bashCall("PreToolUse", kNow - 3600), kNow);
         },
         false},
        {"no call open, nothing heard for 3 min",
         [](Board& b) { b.apply(hook("s1", "UserPromptSubmit", kNow - 180), kNow); }, true},
        {"the call ended 3 min ago",
         [](Board& b) {
             b.apply(bashCall("PreToolUse", kNow - 400), kNow);
             b.apply(bashCall("PostToolUse", kNow - 180), kNow);
         },
         true},
        {"a status line a minute ago",
         [](Board& b) {
             b.apply(hook("s1", "UserPromptSubmit", kNow - 600), kNow);
             b.noteSignOfLife("s1", kNow - 60);
         },
         false},
        {"a request to the model a minute ago",
         [](Board& b) {
             b.apply(hook("s1", "UserPromptSubmit", kNow - 600), kNow);
             b.applyAgentEvent(AgentEvent{.kind = AgentEventKind::apiRequest, .sessionID = "s1", .rx = kNow - 60}, kNow);
         },
         false},
        {"the last status line 3 min ago",
         [](Board& b) {
             b.apply(hook("s1", "UserPromptSubmit", kNow - 600), kNow);
             b.noteSignOfLife("s1", kNow - 180);
         },
         true},
    };
    return cases;
}

// A fixture that pins the process's time zone to UTC for each test, since the
// all-clear headline follows the local hour, and restores it afterwards.
class UtcZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (savedTz_) {
            setenv("TZ", savedTz_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> savedTz_;
};

}  // namespace corvane::testing
