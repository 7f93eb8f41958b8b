// Invariants of the verdict over many generated days of hooks and builds at
// random times: no all-clear stands over a session that needs someone, and
// every duration a caption shows is the one true at the build.
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "core/assessment/snapshot_builder.h"
#include "core/assessment/template_verdict.h"
#include "core/text/iso_time.h"

namespace corvane {
namespace {

constexpr double kStart = 1767600000.0;  // 2026-01-05T08:00:00Z

// One random hook for one of a few sessions: the turns a real agent goes
// through, with failures, permission prompts and stops on API errors.
HookEvent randomHook(std::mt19937& random, int call) {
    static const char* const kSessions[] = {"a1111111", "b2222222", "c3333333", "d4444444"};
    static const char* const kEvents[] = {"UserPromptSubmit", "PreToolUse", "PermissionRequest", "PostToolUse",
                                          "PostToolUseFailure", "Stop", "StopFailure", "Notification"};
    HookEvent event{.sessionID = kSessions[random() % std::size(kSessions)],
                    .hookEventName = kEvents[random() % std::size(kEvents)],
                    .cwd = "/work/app"};
    event.toolName = "Bash";
    event.toolInput = Json{{"command", "make test"}};
    event.toolUseID = "toolu_" + std::to_string(call - static_cast<int>(random() % 2));
    if (*event.hookEventName == "PostToolUseFailure") event.error = "exit code 1";
    if (*event.hookEventName == "StopFailure") event.error = random() % 2 ? "rate_limit" : "server_error";
    if (*event.hookEventName == "Notification") {
        event.message = "Claude needs your permission to use Bash";
        event.notificationType = random() % 2 ? "permission_prompt" : "idle_prompt";
    }
    return event;
}

bool needsSomeone(const Session& session) {
    return session.state == SessionState::blocked || session.health ||
           (session.state == SessionState::idle && session.stopCause);
}

bool isAllClear(const Verdict& verdict, const Totals& totals) {
    for (std::string_view line : TemplateVerdict::allClear) {
        if (verdict.headline == line) return true;
    }
    return verdict.headline == "All clear again." || verdict.headline == "No sessions running." ||
           verdict.subhead == "Settling down." ||
           (verdict.subhead && !verdict.subhead->empty() && *verdict.subhead == TemplateVerdict::summary(totals));
}

// The duration a fact about `session` must show at `now`, by the fact's opening words.
std::optional<std::string> trueDuration(const Session& session, const std::string& fact, double now) {
    auto since = [&](const std::optional<std::string>& text) -> std::optional<double> {
        return text ? parseIsoTime(*text) : std::nullopt;
    };
    if (fact.starts_with("waiting ") && session.state == SessionState::blocked) {
        if (auto at = since(session.since)) return "waiting " + StatusRollup::shortDuration(now - *at);
    }
    if (fact.starts_with("idle ") && session.state == SessionState::idle) {
        if (auto at = since(session.since)) return "idle " + StatusRollup::shortDuration(now - *at);
    }
    if (fact.starts_with("claims working, silent ")) {
        if (auto at = since(session.updated)) return "claims working, silent " + StatusRollup::shortDuration(now - *at);
    }
    return std::nullopt;
}

TEST(VerdictInvariant, NoAllClearOverTroubleAndEveryCaptionTellsTheTimeOfItsBuild) {
    std::size_t checkedTrouble = 0;
    std::size_t checkedCaptions = 0;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        SnapshotBuilder builder(Board(), HubConfig(), "test");
        double now = kStart;
        for (int step = 0; step < 200; ++step) {
            // Mostly short steps, now and then a long quiet spell.
            now += random() % 10 == 0 ? static_cast<double>(random() % 900) : static_cast<double>(random() % 20);
            if (random() % 3 != 0) {
                HookEvent event = randomHook(random, step);
                event.rx = now;
                builder.board().applyHook(event, now);
                builder.setLastEventAt(now);
            }
            const Snapshot snapshot = builder.build(now);
            ASSERT_TRUE(snapshot.verdict);
            const Verdict& verdict = *snapshot.verdict;
            bool trouble = false;
            for (const Session& session : snapshot.sessions) trouble = trouble || needsSomeone(session);
            if (trouble) {
                ++checkedTrouble;
                EXPECT_FALSE(isAllClear(verdict, snapshot.totals))
                    << verdict.headline << " / " << verdict.subhead.value_or("") << " at step " << step;
            }
            for (const Verdict::Featured& item : verdict.featured) {
                const std::string fact = item.caption.substr(0, item.caption.find(" \u00B7 "));
                for (const Session& session : snapshot.sessions) {
                    if (session.id != item.id) continue;
                    if (auto truth = trueDuration(session, fact, now); truth && fact.starts_with(truth->substr(0, 5))) {
                        ++checkedCaptions;
                        EXPECT_EQ(fact, *truth) << "step " << step;
                    }
                }
                // The second fact of a stopped session is its idle time.
                const auto dot = item.caption.find(" \u00B7 ");
                if (dot == std::string::npos) continue;
                const std::string second = item.caption.substr(dot + std::string(" \u00B7 ").size());
                for (const Session& session : snapshot.sessions) {
                    if (session.id != item.id) continue;
                    if (auto truth = trueDuration(session, second, now)) EXPECT_EQ(second, *truth) << "step " << step;
                }
            }
        }
    }
    // The generator must reach the cases the invariants are about.
    EXPECT_GT(checkedTrouble, 1000u);
    EXPECT_GT(checkedCaptions, 1000u);
}

}  // namespace
}  // namespace corvane
