#include "corvane_hub/hub/hub_state.h"

#include <memory>

#include <gtest/gtest.h>

#include "tests/support/hub_state_on_clock.h"

namespace corvane {
namespace {

constexpr double kStart = 1767600000.0;

// A phrasing job the test finishes by hand, as the model would.
struct Job {
    std::string key;  // the build key when the job started
    PhrasingRequest request;
    PhrasingDone done;
};

class HubStatePhrasingTest : public test::HubStateOnClock {
protected:
    HubStatePhrasingTest() : HubStateOnClock(kStart) {
        state_.setPhrasingStarter([this](PhrasingRequest request, PhrasingDone done) {
            jobs_.push_back({state_.builder().lastKey(), std::move(request), std::move(done)});
        });
        screen_ = state_.subscribe("screen");
        drain();
    }

    void event(const std::string& session, const std::string& name = "UserPromptSubmit") {
        now_ += 1;
        state_.applyHook(HookEvent{.sessionID = session, .hookEventName = name, .cwd = "/w/" + session},
                         std::nullopt);
    }

    PhrasingOutcome phrased(const std::string& headline = "Everyone is busy and calm.") const {
        return {Verdict{.headline = headline, .source = Verdict::Source::llm, .generatedAt = now_}, ""};
    }

    static PhrasingOutcome failed() { return {std::nullopt, "no model answers at http://127.0.0.1:9/v1"}; }

    // Snapshots pushed since the last drain, parsed.
    std::vector<Json> drain() { return snapshotsIn(*screen_); }

    std::vector<Job> jobs_;
    std::shared_ptr<SubscriberChannel> screen_;
};

TEST_F(HubStatePhrasingTest, PhrasesEachSituationOnceAndPushesTheVerdict) {
    state_.setLLM(true);
    ASSERT_EQ(jobs_.size(), 1u);
    EXPECT_EQ(state_.phrasingInFlight(), jobs_[0].key);
    EXPECT_EQ(jobs_[0].request.maxFeatured, 3);
    jobs_[0].done(phrased());

    event("s1");
    ASSERT_EQ(jobs_.size(), 2u);  // a new situation
    const std::string key = jobs_[1].key;
    EXPECT_EQ(key, "healthy||1/0/0");
    EXPECT_EQ(jobs_[1].request.totals.working, 1);
    EXPECT_EQ(jobs_[1].request.status, OverallStatus::healthy);
    event("s1", "PreToolUse");
    EXPECT_EQ(jobs_.size(), 2u) << "one job per key while it runs";
    drain();

    jobs_[1].done(phrased());
    EXPECT_FALSE(state_.phrasingInFlight());
    EXPECT_TRUE(state_.phrasedKeys().contains(key));
    auto pushed = drain();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0]["verdict"]["source"], "llm");
    EXPECT_EQ(pushed[0]["verdict"]["headline"], "Everyone is busy and calm.");
    EXPECT_EQ(jobs_.size(), 2u) << "the push of an adopted verdict phrases nothing";

    event("s1", "PostToolUse");
    EXPECT_EQ(jobs_.size(), 2u) << "a phrased key is not phrased again";
    EXPECT_EQ(drain().back()["verdict"]["source"], "llm");
}

TEST_F(HubStatePhrasingTest, NothingBackLeavesTheTemplateAndTriesAgain) {
    state_.setLLM(true);
    jobs_[0].done(failed());
    event("s1");
    ASSERT_EQ(jobs_.size(), 2u);
    drain();
    jobs_[1].done(failed());
    EXPECT_FALSE(state_.phrasingInFlight());
    EXPECT_TRUE(state_.phrasedKeys().empty());
    EXPECT_TRUE(drain().empty());

    event("s1", "PreToolUse");
    ASSERT_EQ(jobs_.size(), 3u);
    EXPECT_EQ(jobs_[2].key, jobs_[1].key);
    EXPECT_EQ(drain().back()["verdict"]["source"], "template");
}

TEST_F(HubStatePhrasingTest, OneCallAtATimeThenOnlyTheNewestSituation) {
    state_.setLLM(true);
    jobs_[0].done(phrased());
    drain();
    // A burst of six events, each a new situation, while the first call runs.
    for (int i = 1; i <= 6; ++i) event("s" + std::to_string(i));
    ASSERT_EQ(jobs_.size(), 2u) << "one model call in flight";
    const std::string firstKey = jobs_[1].key;
    EXPECT_EQ(firstKey, "healthy||1/0/0");
    EXPECT_EQ(state_.phrasingInFlight(), firstKey);
    drain();

    // It comes back for a situation that has moved on: recorded, not shown,
    // and the newest situation is phrased next; the four in between never are.
    jobs_[1].done(phrased());
    EXPECT_TRUE(state_.phrasedKeys().contains(firstKey));
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(parseJson(state_.snapshotJSON()).value()["verdict"]["source"], "template");
    ASSERT_EQ(jobs_.size(), 3u);
    EXPECT_EQ(jobs_[2].key, "healthy||6/0/0");
    EXPECT_EQ(jobs_[2].request.totals.working, 6);

    jobs_[2].done(phrased("Six sessions at work."));
    auto pushed = drain();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0]["verdict"]["headline"], "Six sessions at work.");
    EXPECT_EQ(jobs_.size(), 3u) << "nothing newer to phrase";
    EXPECT_FALSE(state_.phrasingInFlight());
}

TEST_F(HubStatePhrasingTest, AFailedCallIsNotRetriedAtOnceForTheSameSituation) {
    state_.setLLM(true);
    event("s1");
    ASSERT_EQ(jobs_.size(), 1u) << "the first call still runs";
    jobs_[0].done(failed());
    ASSERT_EQ(jobs_.size(), 2u) << "the situation moved on during the call";
    jobs_[1].done(failed());
    EXPECT_EQ(jobs_.size(), 2u) << "a model that failed is not called back to back";
    EXPECT_FALSE(state_.phrasingInFlight());
    event("s1", "PreToolUse");
    EXPECT_EQ(jobs_.size(), 3u) << "the next broadcast tries again";
}

TEST_F(HubStatePhrasingTest, WhilePausedNothingIsPhrasedOrPushed) {
    state_.setLLM(true);
    jobs_[0].done(phrased());
    event("s1");
    ASSERT_EQ(jobs_.size(), 2u);
    state_.setPaused(true);
    drain();
    event("s2");
    EXPECT_EQ(jobs_.size(), 2u) << "no broadcast while paused, so no phrasing";
    jobs_[1].done(phrased());
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(jobs_.size(), 2u) << "nor after a call comes back";

    // On resuming, the board has moved on: the template speaks for the new
    // situation and a phrasing starts for it.
    state_.setPaused(false);
    EXPECT_EQ(drain().back()["verdict"]["source"], "template");
    ASSERT_EQ(jobs_.size(), 3u);
    EXPECT_EQ(jobs_[2].key, "healthy||2/0/0");
}

TEST_F(HubStatePhrasingTest, AdoptedWhilePausedReachesTheScreensOnResume) {
    state_.setLLM(true);
    jobs_[0].done(phrased());
    event("s1");
    ASSERT_EQ(jobs_.size(), 2u);
    state_.setPaused(true);
    drain();
    jobs_[1].done(phrased());
    EXPECT_TRUE(drain().empty());
    state_.setPaused(false);
    EXPECT_EQ(drain().back()["verdict"]["source"], "llm");
}

TEST_F(HubStatePhrasingTest, NoPhrasingForTheDetailViewOrWhenSwitchedOff) {
    ASSERT_TRUE(state_.chooseBoardView("detail"));
    drain();
    state_.setLLM(true);
    EXPECT_EQ(drain().size(), 1u) << "setLLM still broadcasts";
    event("s1");
    EXPECT_TRUE(jobs_.empty());

    ASSERT_TRUE(state_.chooseBoardView("glance"));
    ASSERT_EQ(jobs_.size(), 1u);
    state_.setLLM(false);
    event("s2");
    EXPECT_EQ(jobs_.size(), 1u);

    // A call that comes back after the switch went off is dropped unrecorded.
    jobs_[0].done(phrased());
    EXPECT_FALSE(state_.phrasingInFlight());
    EXPECT_TRUE(state_.phrasedKeys().empty());
    EXPECT_EQ(parseJson(state_.snapshotJSON()).value()["verdict"]["source"], "template");
    EXPECT_EQ(jobs_.size(), 1u);
}

TEST_F(HubStatePhrasingTest, FlippingTheSwitchDuringACallStartsNoSecondOne) {
    state_.setLLM(true);
    ASSERT_EQ(jobs_.size(), 1u);
    state_.setLLM(false);
    state_.setLLM(true);
    EXPECT_EQ(jobs_.size(), 1u) << "the call that runs is not joined by another";
    EXPECT_EQ(state_.phrasingInFlight(), jobs_[0].key);

    // Its verdict belongs to the old round: dropped, and the situation is
    // phrased afresh at once.
    jobs_[0].done(phrased("From before the switch."));
    EXPECT_TRUE(state_.phrasedKeys().empty());
    EXPECT_EQ(drain().back()["verdict"]["source"], "template");
    ASSERT_EQ(jobs_.size(), 2u);
    EXPECT_EQ(jobs_[1].key, jobs_[0].key);
}

TEST_F(HubStatePhrasingTest, SetLLMStoresTheChoiceAndForgetsPhrasedKeys) {
    SettingsFile settings(temp_.path());
    state_.setLLM(true);
    EXPECT_TRUE(state_.config().useLLMVerdict);
    EXPECT_EQ(settings.storedLLM(), true);
    jobs_[0].done(phrased());
    ASSERT_EQ(state_.phrasedKeys().size(), 1u);

    state_.setLLM(false);
    EXPECT_EQ(settings.storedLLM(), false);
    EXPECT_TRUE(state_.phrasedKeys().empty());
    EXPECT_EQ(drain().back()["verdict"]["source"], "template") << "switching words a template verdict afresh";

    state_.setLLM(true);
    EXPECT_EQ(jobs_.size(), 2u) << "the same situation is phrased again";
    EXPECT_EQ(jobs_[1].key, jobs_[0].key);
}

TEST_F(HubStatePhrasingTest, PhrasedKeysStartOverPastSixtyFour) {
    state_.setLLM(true);
    jobs_[0].done(phrased());
    const std::string firstKey = jobs_[0].key;
    for (int i = 1; i <= 64; ++i) {
        event("s" + std::to_string(i));
        ASSERT_EQ(jobs_.size(), static_cast<std::size_t>(i + 1));
        jobs_.back().done(phrased());
        if (i < 64) {
            EXPECT_EQ(state_.phrasedKeys().size(), static_cast<std::size_t>(i + 1));
        }
    }
    EXPECT_TRUE(state_.phrasedKeys().empty()) << "65 keys: the set starts over";
}

TEST_F(HubStatePhrasingTest, FailuresAreLoggedOncePerStreakWithTheirReason) {
    std::vector<std::string> lines;
    state_.setLogger(Logger([&lines](std::string_view line) { lines.emplace_back(line); }, [] { return kStart; }));
    state_.setLLM(true);
    const PhrasingOutcome unavailable{std::nullopt, "no model answers at http://127.0.0.1:9/v1"};
    const PhrasingOutcome refused{std::nullopt, "verdict of model m refused: headline over 90 characters"};
    jobs_[0].done(unavailable);
    event("s1");
    jobs_[1].done(unavailable);  // the same reason again: no second line
    event("s2");
    jobs_[2].done(refused);      // another reason: a line of its own
    event("s3");
    jobs_[3].done({});           // stopped: nothing to say
    event("s4");
    jobs_[4].done(phrased());    // the streak ends
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "2026-01-05T08:00:00.000Z warn  phrasing: no model answers at http://127.0.0.1:9/v1; "
                        "the template verdict stays\n");
    EXPECT_NE(lines[1].find("warn  phrasing: verdict of model m refused: headline over 90 characters"),
              std::string::npos);
    EXPECT_NE(lines[2].find("info  phrasing: the model's verdicts are accepted again"), std::string::npos);
}

TEST(HubStatePhrasingLifetime, AJobEndingAfterTheHubStateIsGoneIsDropped) {
    TempFolder temp;
    PhrasingDone done;
    auto state = std::make_unique<HubState>(HubConfig(), "token", [] { return kStart; }, SettingsFile(temp.path()));
    state->setPhrasingStarter([&done](PhrasingRequest, PhrasingDone d) { done = std::move(d); });
    state->setLLM(true);
    ASSERT_TRUE(done);
    state.reset();
    done({Verdict{.headline = "late", .source = Verdict::Source::llm}, ""});  // must not touch the gone state
}

}  // namespace
}  // namespace corvane
