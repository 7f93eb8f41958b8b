// The hub state's held prompts: holding one for its hook, a person's answer,
// the ends the agent's own events tell, expiry, and the prompts beside the
// snapshot every screen gets.
#include "corvane_hub/hub/hub_state.h"

#include <algorithm>

namespace corvane {
namespace {

// The decision as the agent's own event would tell it, so the board, the
// timeline and the journal (and a restart) follow a person's answer the way
// they follow one at the terminal.
AgentEvent decisionEvent(const HeldPrompt& prompt, const PromptAnswer& answer, double now) {
    return AgentEvent{.kind = AgentEventKind::toolDecision,
                      .sessionID = prompt.sessionID,
                      .rx = now,
                      .toolName = prompt.toolName,
                      .decision = answer.choice == PromptChoice::deny ? "reject" : "accept",
                      .decisionSource = "hub:" + answer.device};
}

std::string shortID(const std::string& id) { return id.substr(0, 8); }

}  // namespace

void HubState::holdPrompt(HookEvent event, const std::optional<std::string>& persist, const Json& details,
                          double holdSeconds, PromptHolds::Finish finish) {
    std::optional<HeldPrompt> prompt = heldPromptOf(event, details);
    applyHook(std::move(event), persist);
    const double now = clock_();
    if (!prompt) {
        finish(PromptEnd{.kind = PromptEndKind::released});
        return;
    }
    prompt->heldAt = now;
    prompt->expiresAt = now + std::max(0.0, holdSeconds);
    prompts_.hold(std::move(*prompt), std::move(finish));
    promptsChanged(now, {});
    broadcastAt(now, Delivery::atOnce);
}

HubState::AnswerResult HubState::answerPrompt(const std::string& id, const PromptAnswer& answer) {
    const HeldPrompt* held = prompts_.find(id);
    if (!held) return {.outcome = AnswerOutcome::ended};
    if (auto misfit = answerMisfit(*held, answer)) return {.outcome = AnswerOutcome::misfit, .why = *misfit};
    std::optional<HeldPrompt> prompt = prompts_.answer(id, answer);
    const double now = clock_();
    log_.info("answer: " + prompt->toolName + " in session " + shortID(prompt->sessionID) + " " +
              promptEndText(PromptEnd{.kind = PromptEndKind::answered, .answer = answer}));
    promptsChanged(now, {});
    // Not an arrival from the agent: the event's own path, without its ingest time.
    const AgentEvent decided = decisionEvent(*prompt, answer, now);
    if (auto change = builder_.board().applyAgentEvent(decided, now)) {
        timeline_.applyAgentEvent(decided, *change, now);
    }
    if (eventLog_) journal(compactJson(toJson(decided)));
    // The buttons go from every screen at once, also when the board had no wait to end.
    broadcastAt(clock_(), Delivery::atOnce);
    return {.outcome = AnswerOutcome::answered};
}

std::optional<std::string> HubState::promptCapability(const std::string& id, PromptChoice choice) {
    return prompts_.capability(id, choice);
}

std::optional<PromptHolds::Redeemed> HubState::redeemPromptCapability(const std::string& capability) {
    return prompts_.redeem(capability);
}

std::vector<MomentAction> HubState::promptActionsFor(const std::string& id) {
    const HeldPrompt* newest = nullptr;
    for (const HeldPrompt* prompt : prompts_.inOrder()) {
        if (prompt->sessionID == id) newest = prompt;
    }
    if (!newest) return {};
    const std::string promptID = newest->id;
    std::vector<MomentAction> actions;
    for (auto [label, choice] : {std::pair{"Allow", PromptChoice::allow}, std::pair{"Deny", PromptChoice::deny}}) {
        if (auto capability = prompts_.capability(promptID, choice)) {
            actions.push_back({.label = label, .path = "/answer/once/" + *capability});
        }
    }
    return actions;
}

void HubState::expirePrompts() {
    const double now = clock_();
    auto ended = prompts_.expireAt(now);
    promptsChanged(now, ended);
    if (!ended.empty()) broadcastAt(now, Delivery::atOnce);
}

void HubState::releasePrompts() { prompts_.releaseAll(); }

void HubState::promptsChanged(double now, const std::vector<EndedPrompt>& ended) {
    for (const EndedPrompt& one : ended) {
        log_.info("answer: the prompt for " + one.prompt.toolName + " in session " + shortID(one.prompt.sessionID) +
                  " ended without a decision from the hub (" + promptEndText(PromptEnd{.kind = one.kind}) + ")");
    }
    if (auto next = prompts_.nextExpiry(); next && promptWakeUp_) promptWakeUp_(std::max(*next, now));
}

std::optional<std::string> HubState::encodeForScreens(const Snapshot& snapshot) {
    auto encoded = encoder_.encode(snapshot);
    if (!encoded || prompts_.size() == 0 || encoded->empty() || encoded->back() != '}') return encoded;
    // Beside the board, not in it: a prompt is the hub's, not a session's record.
    encoded->pop_back();
    encoded->append(encoded->back() == '{' ? "" : ",").append("\"prompts\":");
    encoded->append(prompts_.toJsonText()).push_back('}');
    return encoded;
}

}  // namespace corvane
