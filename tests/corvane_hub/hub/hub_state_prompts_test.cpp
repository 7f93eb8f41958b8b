// The hub state's held prompts on a fake clock: each hook hears once how its
// prompt ended, only a person's answer decides, and the board follows.
#include <gtest/gtest.h>

#include <algorithm>

#include "corvane_hub/hub/hub_state.h"

namespace corvane {
namespace {

constexpr double kStart = 1767600000.0;  // 2026-01-05T08:00:00Z

// Nothing here waits for real time: the tests move now_ themselves and call the expiry by hand,
// while the wake-up just notes the time it was asked for.
class HubStatePrompts : public ::testing::Test {
protected:
    HubStatePrompts() : state_(HubConfig(), "token", [this] { return now_; }, std::nullopt) {
        state_.setPromptWakeUp([this](double at) { wakeAt_ = at; });
    }

    // One tool call in its different phases, tied together by the same tool use id.
    HookEvent bash(const char* name) {
        return HookEvent{.sessionID = "s1", .hookEventName = name, .cwd = "/work/api", .toolName = "Bash",
                         .toolInput = Json{{"command", "npm publish"}}, .toolUseID = "t1"};
    }
    // A call that asks, held for `seconds`; its ends are kept in order.
    std::string hold(double seconds = 600) {
        // The session has to be at work in a turn with a tool call open before that call can ask.
        state_.applyHook(HookEvent{.sessionID = "s1", .hookEventName = "UserPromptSubmit", .cwd = "/work/api"},
                         std::nullopt);
        state_.applyHook(bash("PreToolUse"), std::nullopt);
        HookEvent asks = bash("PermissionRequest");
        // The request goes without the call's id, so the hub has to relate it to the open call by
        // other means; the PostToolUse that may follow does carry the id.
        asks.toolUseID.reset();
        state_.holdPrompt(asks, std::nullopt, Json{{"subject", "npm publish"}, {"suggestions", {"Bash(npm:*)"}}},
                          seconds, [this](const PromptEnd& end) { ends_.push_back(end); });
        // The newest prompt is last in order, so this is the one just held. Its id is copied out,
        // since the prompt itself may end at any later step.
        const HeldPrompt* held = state_.prompts().inOrder().back();
        return held->id;
    }
    std::string stateOf(const std::string& id) {
        const auto& sessions = state_.builder().board().sessions();
        auto found = sessions.find(id);
        return found == sessions.end() ? "absent" : std::string(toText(found->second.state));
    }

    double now_ = kStart;
    std::optional<double> wakeAt_;
    std::vector<PromptEnd> ends_;
    // Declared last, so it is built after the clock and the lists its callbacks use, and destroyed
    // before them.
    HubState state_;
};

TEST_F(HubStatePrompts, APersonsAnswerEndsTheWaitOnceAndSaysWho) {
    const std::string id = hold();
    EXPECT_EQ(stateOf("s1"), "blocked");
    // The wake-up is asked for at the deadline: 600 seconds after the hold.
    EXPECT_EQ(wakeAt_, kStart + 600);
    now_ += 5;
    PromptAnswer allow{.choice = PromptChoice::allowForSession, .device = "Pixel"};
    EXPECT_EQ(state_.answerPrompt(id, allow).outcome, HubState::AnswerOutcome::answered);
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_EQ(ends_[0].kind, PromptEndKind::answered);
    EXPECT_EQ(ends_[0].answer, allow);
    EXPECT_EQ(stateOf("s1"), "working");
    const auto* timeline = state_.timeline().find("s1");
    ASSERT_NE(timeline, nullptr);
    auto wait = std::find_if(timeline->items().begin(), timeline->items().end(),
                             [](const TimelineItem& item) { return item.kind == TimelineKind::wait; });
    ASSERT_NE(wait, timeline->items().end());
    EXPECT_EQ(wait->detail, "from 'Pixel'");

    // The answer arrives a second time, then expiry and release both run; none of the three may
    // call the hook's callback again.
    EXPECT_EQ(state_.answerPrompt(id, allow).outcome, HubState::AnswerOutcome::ended);
    state_.expirePrompts();
    state_.releasePrompts();
    EXPECT_EQ(ends_.size(), 1u) << "one end per prompt";
}

TEST_F(HubStatePrompts, ExpiryTheTerminalAndAStopEndWithNoDecision) {
    const std::string expiring = hold(30);
    // At 29 of 30 seconds the prompt is still held; at exactly 30 it expires, so the deadline
    // itself counts as past.
    now_ += 29;
    state_.expirePrompts();
    EXPECT_TRUE(ends_.empty());
    now_ += 1;
    state_.expirePrompts();
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_EQ(ends_[0].kind, PromptEndKind::expired);
    EXPECT_EQ(stateOf("s1"), "blocked") << "the terminal's dialog still waits";
    EXPECT_EQ(state_.answerPrompt(expiring, {.choice = PromptChoice::allow, .device = "Pixel"}).outcome,
              HubState::AnswerOutcome::ended);

    hold();
    // The tool has finished, so somebody must have allowed it at the terminal, and the held prompt
    // ends without an answer from the hub.
    state_.applyHook(bash("PostToolUse"), std::nullopt);
    ASSERT_EQ(ends_.size(), 2u);
    EXPECT_EQ(ends_[1].kind, PromptEndKind::answeredLocally);

    const std::string misfit = hold();
    // Answers to questions do not fit a permission prompt. The refusal leaves the prompt held,
    // which is why the release that follows still has an end to deliver.
    EXPECT_EQ(state_.answerPrompt(misfit, {.choice = PromptChoice::answer, .answers = {{"q", "a"}}}).outcome,
              HubState::AnswerOutcome::misfit);
    state_.releasePrompts();
    ASSERT_EQ(ends_.size(), 3u);
    EXPECT_EQ(ends_[2].kind, PromptEndKind::released);
    // Expired, answered at the terminal and released all give the hook the same reply, which
    // leaves the decision open.
    for (const PromptEnd& end : ends_) EXPECT_EQ(promptReplyJson(end), (Json{{"decision", "none"}}));
}

}  // namespace
}  // namespace corvane
