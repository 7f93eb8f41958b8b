// Small builders shared by the assessment tests: sessions placed on a board
// at fixed ages before one fixed `now`.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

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
