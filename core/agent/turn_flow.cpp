// The turn of one session, event by event.
#include "core/agent/turn_flow.h"

#include <algorithm>
#include <array>

#include "core/text/ascii_text.h"
#include "core/text/unicode_text.h"

namespace corvane {
namespace {

using Kind = TurnFact::Kind;
using Wait = TurnMemory::Wait;
using Call = TurnMemory::Call;

constexpr std::size_t kMessageNoteLength = 140;
constexpr const char* kNeedsInput = "needs your input";

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

// Subscription plans stop on their usage limit, whose message tells when it resets.
bool mentionsUsageLimit(std::string_view lower) {
    return containsAny(lower, {"usage limit", "hour limit", "weekly limit", "session limit", "resets"});
}

std::string remembered(std::string_view text) { return firstCharacters(text, kRememberedActivityLength); }

TurnFact fact(Kind kind, std::string subject = {}, std::optional<std::string> callID = std::nullopt,
              std::optional<std::string> agentID = std::nullopt) {
    return TurnFact{.kind = kind, .subject = std::move(subject), .callID = std::move(callID), .agentID = std::move(agentID)};
}

TurnFact waitFact(Kind kind, const Wait& wait) { return fact(kind, wait.activity, wait.toolUseID, wait.agentID); }

template <class Element>
void pushBounded(std::vector<Element>& list, Element element, std::size_t most) {
    list.push_back(std::move(element));
    // What never came back (a lost hook) must not pile up.
    if (list.size() > most) list.erase(list.begin());
}

// The newest open call a result or a permission request is about: by its id,
// else by its agent and activity.
std::vector<Call>::iterator findCall(TurnMemory& m, const std::optional<std::string>& toolUseID,
                                     const std::optional<std::string>& agentID, const std::string& activity) {
    auto& calls = m.openCalls;
    auto matches = [&](const Call& c) {
        if (toolUseID) return c.toolUseID == toolUseID;
        return c.agentID == agentID && c.activity == activity;
    };
    auto found = std::find_if(calls.rbegin(), calls.rend(), matches);
    return found == calls.rend() ? calls.end() : std::next(found).base();
}

// Removes the waits `pick` chooses, each with a fact of `kind`; true when any.
template <class Pick>
bool releaseWaits(TurnMemory& m, TurnStep& step, Kind kind, Pick pick) {
    auto& waits = m.waits;
    bool any = false;
    for (auto it = waits.begin(); it != waits.end();) {
        if (!pick(*it)) {
            ++it;
            continue;
        }
        step.facts.push_back(waitFact(kind, *it));
        it = waits.erase(it);
        any = true;
    }
    return any;
}

void endTurn(TurnMemory& m, TurnStep& step) {
    releaseWaits(m, step, Kind::waitDropped, [](const Wait&) { return true; });
    m.openCalls.clear();
    m.turnOpen = false;
    m.retrying = false;
    m.compacting.reset();  // its end was lost: it is not under way now
}

void rest(TurnMemory& m, TurnStep& step, std::string note) {
    m.restingNote = note;
    step.state = SessionState::idle;
    step.note = std::move(note);
}

std::string compactingNote(const std::string& trigger) {
    return trigger.empty() ? "compacting context" : "compacting context (" + trigger + ")";
}

std::optional<std::string> newestWaitDetail(const TurnMemory& m) {
    for (auto it = m.waits.rbegin(); it != m.waits.rend(); ++it) {
        if (!it->activity.empty()) return it->activity;
    }
    return std::nullopt;
}

// The state the memory gives: blocked while something waits (the note stays),
// working while a turn is under way (naming the newest open call, else with
// `workingNote` when given), idle otherwise (with the note the turn ended on).
// A call still open when another one ends is what the session does now.
void settle(TurnMemory& m, TurnStep& step, std::optional<std::string> workingNote) {
    if (!m.waits.empty()) {
        step.state = SessionState::blocked;
        step.blockDetail = newestWaitDetail(m);
    } else if (m.compacting) {
        step.state = SessionState::working;
        step.note = compactingNote(*m.compacting);
    } else if (m.turnOpen) {
        step.state = SessionState::working;
        if (!m.openCalls.empty()) workingNote = m.openCalls.back().activity;
        if (workingNote) {
            step.note = *workingNote;
            m.workingNote = *workingNote;
        }
    } else {
        step.state = SessionState::idle;
        if (!m.restingNote.empty()) step.note = m.restingNote;
    }
}

void addWait(TurnMemory& m, TurnStep& step, Wait wait) {
    auto same = [&](const Wait& w) {
        if (w.question != wait.question) return false;
        if (wait.toolUseID) return w.toolUseID == wait.toolUseID;
        return !w.toolUseID && w.agentID == wait.agentID && w.activity == wait.activity;
    };
    if (std::any_of(m.waits.begin(), m.waits.end(), same)) return;  // asked again: still the one wait
    step.facts.push_back(waitFact(Kind::waitStarted, wait));
    pushBounded(m.waits, std::move(wait), kMaxWaits);
}

Wait waitFor(const Call& call, bool question) {
    return Wait{.toolUseID = call.toolUseID, .agentID = call.agentID, .toolName = call.toolName,
                .activity = call.activity, .question = question};
}

void permissionRequested(const HookEvent& e, const std::string& activity, TurnMemory& m, TurnStep& step) {
    // The request carries no id of its own: it asks for the open call that matches it.
    auto call = findCall(m, e.toolUseID, e.agentID, activity);
    if (call != m.openCalls.end()) {
        addWait(m, step, waitFor(*call, false));
    } else {
        addWait(m, step, Wait{.toolUseID = e.toolUseID, .agentID = e.agentID, .toolName = e.toolName.value_or(""),
                              .activity = activity});
    }
    step.state = SessionState::blocked;
    step.note = "waiting on permission";
    step.blockDetail = newestWaitDetail(m);
}

// A notification that asks the user, when no request said for which call: the newest open one.
void notifiedWait(const HookKeys& keys, bool question, TurnMemory& m, TurnStep& step) {
    const bool waiting = std::any_of(m.waits.begin(), m.waits.end(), [&](const Wait& w) { return w.question == question; });
    if (!waiting) {
        auto& calls = m.openCalls;
        auto call = std::find_if(calls.rbegin(), calls.rend(), [&](const Call& c) {
            return !question || c.toolName.starts_with("mcp__");  // tool servers ask in their own calls
        });
        if (call != calls.rend()) {
            addWait(m, step, waitFor(*call, question));
        } else {
            addWait(m, step, Wait{.activity = remembered(keys.pendingTool.value_or("")), .question = question});
        }
    }
    step.state = SessionState::blocked;
    step.blockDetail = keys.pendingTool ? std::optional<std::string>(remembered(*keys.pendingTool)) : newestWaitDetail(m);
}

void toolResult(const HookEvent& e, const std::optional<std::string>& activity, TurnMemory& m, TurnStep& step) {
    const bool failed = e.hookEventName == "PostToolUseFailure";
    const std::string subject = activity.value_or("");
    if (auto call = findCall(m, e.toolUseID, e.agentID, subject); call != m.openCalls.end()) m.openCalls.erase(call);
    step.facts.push_back(fact(failed ? Kind::callFailed : Kind::callFinished, subject, e.toolUseID, e.agentID));
    // Only the call's own result answers its wait; a body without id or
    // activity (a sender's own) answers those of its agent that have none.
    releaseWaits(m, step, Kind::waitAnswered, [&](const Wait& w) {
        if (w.toolUseID) return e.toolUseID == w.toolUseID;
        return w.agentID == e.agentID && (!activity || w.activity.empty() || w.activity == *activity);
    });
    if (failed && e.isInterrupt.value_or(false)) {
        // Esc ends the turn, and no "Stop" follows.
        const std::string tool = e.toolName.value_or("");
        step.facts.push_back(fact(Kind::turnInterrupted, tool, e.toolUseID, e.agentID));
        endTurn(m, step);
        rest(m, step, tool.empty() ? "you interrupted the agent" : "you interrupted " + tool);
        return;
    }
    settle(m, step, activity);
}

void sessionStarted(const HookEvent& e, TurnMemory& m, TurnStep& step, bool firstEvent) {
    const std::string source = e.source.value_or("");
    // A compaction mid-conversation goes on with the same turn; its own hooks,
    // where they come, have told it already.
    if (source == "compact" && !firstEvent && !m.ended) {
        if (!m.compactHooks) step.facts.push_back(fact(Kind::compacted, source));
        return;
    }
    // A resumption goes on with the conversation: mid-turn with the same turn,
    // after the end (or first seen) as a session that is back.
    if (source == "resume") {
        step.facts.push_back(fact(Kind::sessionResumed, source));
        if (!firstEvent && !m.ended) return;
        endTurn(m, step);
        m.ended = false;
        m.stopCause.reset();
        rest(m, step, "session resumed");
        return;
    }
    endTurn(m, step);
    m.ended = false;
    m.stopCause.reset();
    step.facts.push_back(fact(Kind::sessionStarted, source));
    rest(m, step, "session started");
}

void promptSubmitted(TurnMemory& m, TurnStep& step) {
    endTurn(m, step);
    m.turnOpen = true;
    m.ended = false;
    m.stopCause.reset();
    step.facts.push_back(fact(Kind::turnStarted));
    settle(m, step, "prompt submitted");
}

void callStarted(const HookEvent& e, const std::optional<std::string>& activity, const std::string& stamp,
                 TurnMemory& m, TurnStep& step) {
    if (activity) {
        step.facts.push_back(fact(Kind::callStarted, *activity, e.toolUseID, e.agentID));
        pushBounded(m.openCalls,
                    Call{.toolUseID = e.toolUseID, .agentID = e.agentID, .toolName = e.toolName.value_or(""),
                         .activity = *activity, .since = stamp},
                    kMaxOpenCalls);
    }
    if (!e.agentID) {
        m.turnOpen = true;  // the main agent at work: a turn is under way
        if (m.retrying) step.facts.push_back(fact(Kind::apiRecovered));
        m.retrying = false;
    }
    settle(m, step, activity);
}

// "Stop", or "StopFailure" when the turn ended on an API error.
void turnStopped(const HookEvent& e, TurnMemory& m, TurnStep& step) {
    endTurn(m, step);
    if (e.hookEventName != "StopFailure") {
        m.stopCause.reset();
        step.facts.push_back(fact(Kind::turnFinished));
        rest(m, step, "finished responding");
        return;
    }
    m.stopCause = stopCauseOf(e);
    step.facts.push_back(fact(Kind::turnFailed, *m.stopCause));
    rest(m, step, "stopped: " + *m.stopCause);
}

void sessionEnded(TurnMemory& m, TurnStep& step) {
    endTurn(m, step);
    m.ended = true;
    step.facts.push_back(fact(Kind::sessionEnded));
    step.state = SessionState::gone;
    step.note = "session ended";
}

// How long the agent idles before it says so ("idle_prompt").
constexpr double kIdleNoticeSeconds = 60;

bool refusedUnseen(TurnMemory& m, TurnStep& step) {
    auto& waits = m.waits;
    auto prompt = std::find_if(waits.rbegin(), waits.rend(), [](const Wait& w) { return !w.question && !w.agentID; });
    if (prompt == waits.rend()) return false;
    const Wait refused = *prompt;
    const std::size_t first = step.facts.size();
    releaseWaits(m, step, Kind::waitDeclined, [](const Wait& w) { return !w.question && !w.agentID; });
    const std::string tool = !refused.toolName.empty() ? refused.toolName : "the call";
    step.facts.push_back(fact(Kind::turnDeclined, tool, refused.toolUseID, refused.agentID));
    for (std::size_t i = first; i < step.facts.size(); ++i) step.facts[i].earlierBy = kIdleNoticeSeconds;
    endTurn(m, step);
    rest(m, step, "you declined " + tool);
    return true;
}

void notification(const HookEvent& e, const HookKeys& keys, TurnMemory& m, TurnStep& step) {
    const auto messageNote = [&] {
        if (!e.message || e.message->empty()) return std::string(kNeedsInput);
        return firstCharacters(*e.message, kMessageNoteLength);
    };
    switch (keys.notification) {
        case NotificationEffect::permission:
        case NotificationEffect::question:
            notifiedWait(keys, keys.notification == NotificationEffect::question, m, step);
            step.note = messageNote();
            return;
        case NotificationEffect::answered:
            if (releaseWaits(m, step, Kind::waitAnswered, [](const Wait& w) { return w.question; })) {
                settle(m, step, m.workingNote.empty() ? std::nullopt : std::optional<std::string>(m.workingNote));
            }
            return;
        case NotificationEffect::idle:
            // The agent has waited a minute for the next prompt: nothing else waits, whatever
            // went unseen. A permission prompt of its own still open was refused (which fires
            // no hook and ends the turn) that minute ago.
            if (refusedUnseen(m, step)) return;
            endTurn(m, step);
            rest(m, step, m.stopCause ? "stopped: " + *m.stopCause : "waiting for your next prompt");
            return;
        case NotificationEffect::none: return;
    }
}

void compactionStarted(const HookEvent& e, TurnMemory& m, TurnStep& step) {
    const std::string trigger = e.trigger.value_or("");
    m.compactHooks = true;
    m.compacting = trigger;
    step.facts.push_back(fact(Kind::compactStarted, trigger));
    settle(m, step, std::nullopt);
}

void compactionFinished(const HookEvent& e, TurnMemory& m, TurnStep& step) {
    m.compactHooks = true;
    m.compacting.reset();
    step.facts.push_back(fact(Kind::compacted, e.trigger.value_or("")));
    // A /compact between turns leaves the session as idle as it was.
    if (!m.turnOpen) m.restingNote = "context compacted";
    settle(m, step, m.workingNote.empty() ? std::nullopt : std::optional<std::string>(m.workingNote));
}

// The auto mode refused the call: it never runs, and the agent goes on.
void callRefused(const HookEvent& e, const std::optional<std::string>& activity, TurnMemory& m, TurnStep& step) {
    const std::string subject = activity.value_or(e.toolName.value_or(""));
    if (auto call = findCall(m, e.toolUseID, e.agentID, subject); call != m.openCalls.end()) m.openCalls.erase(call);
    releaseWaits(m, step, Kind::waitDeclined, [&](const Wait& w) { return e.toolUseID && w.toolUseID == e.toolUseID; });
    step.facts.push_back(fact(Kind::callRefused, subject, e.toolUseID, e.agentID));
    const std::string tool = e.toolName.value_or("the call");
    settle(m, step, "auto mode refused " + tool);
}

// A tool server asks the user, or has its answer.
void elicitation(const HookEvent& e, TurnMemory& m, TurnStep& step) {
    notifiedWait(HookKeys{}, true, m, step);
    if (e.message && !e.message->empty()) {
        step.note = firstCharacters(*e.message, kMessageNoteLength);
    } else {
        step.note = e.mcpServer ? "question from " + remembered(*e.mcpServer) : std::string(kNeedsInput);
    }
}

void elicitationAnswered(const HookEvent& e, TurnMemory& m, TurnStep& step) {
    const bool accepted = e.action.value_or("accept") == "accept";
    const Kind kind = accepted ? Kind::waitAnswered : Kind::waitDeclined;
    if (releaseWaits(m, step, kind, [](const Wait& w) { return w.question; })) {
        settle(m, step, m.workingNote.empty() ? std::nullopt : std::optional<std::string>(m.workingNote));
    }
}

void subagentStopped(const HookEvent& e, TurnMemory& m, TurnStep& step) {
    if (e.agentID) {
        releaseWaits(m, step, Kind::waitDropped, [&](const Wait& w) { return w.agentID == e.agentID; });
        std::erase_if(m.openCalls, [&](const Call& c) { return c.agentID == e.agentID; });
    }
    step.facts.push_back(fact(Kind::subagentFinished, e.agentType.value_or(""), std::nullopt, e.agentID));
    // A background subagent that finishes after the turn leaves the session idle.
    settle(m, step, m.turnOpen ? std::optional<std::string>("subagent finished") : std::nullopt);
}

// The open wait a decision answers: its call's, else one of its tool that had no id.
std::vector<Wait>::iterator decidedWait(const AgentEvent& e, TurnMemory& m) {
    auto& waits = m.waits;
    auto newest = [&](auto pick) {
        auto found = std::find_if(waits.rbegin(), waits.rend(), pick);
        return found == waits.rend() ? waits.end() : std::next(found).base();
    };
    if (e.toolUseID) {
        auto byID = newest([&](const Wait& w) { return w.toolUseID == e.toolUseID; });
        if (byID != waits.end()) return byID;
    }
    if (!e.toolName) return waits.end();
    return newest([&](const Wait& w) { return (!e.toolUseID || !w.toolUseID) && w.toolName == *e.toolName; });
}

TurnStep toolDecided(const AgentEvent& e, TurnMemory& m) {
    TurnStep step;
    auto found = decidedWait(e, m);
    if (found == m.waits.end()) return step;  // decided without asking, or answered already
    const Wait wait = *found;
    m.waits.erase(found);
    if (e.decision == "accept") {
        step.facts.push_back(waitFact(Kind::waitAnswered, wait));
        settle(m, step, wait.activity.empty() ? std::nullopt : std::optional<std::string>(wait.activity));
        return step;
    }
    step.facts.push_back(waitFact(Kind::waitDeclined, wait));
    const std::string source = e.decisionSource.value_or("");
    // A rule or a hook that refuses lets the agent go on (the hub's answer
    // from a device is a hook's); a person's "no" at the terminal ends the turn.
    if (source == "config" || source == "hook" || source.starts_with("hub:")) {
        settle(m, step, std::nullopt);
        return step;
    }
    const std::string tool = !wait.toolName.empty() ? wait.toolName : e.toolName.value_or("the call");
    step.facts.push_back(fact(Kind::turnDeclined, tool, wait.toolUseID, wait.agentID));
    endTurn(m, step);
    rest(m, step, "you declined " + tool);
    return step;
}

}  // namespace

std::string_view toText(TurnFact::Kind kind) {
    static constexpr std::array<std::string_view, 23> kNames = {
        "sessionStarted", "sessionResumed", "compacted",    "sessionEnded",  "lateEvent",    "turnStarted",
        "turnFinished",   "turnFailed",     "turnInterrupted", "turnDeclined", "callStarted", "callFinished",
        "callFailed",     "waitStarted",    "waitAnswered", "waitDeclined",  "waitDropped",  "subagentStarted",
        "subagentFinished", "apiRetrying",  "apiRecovered", "compactStarted", "callRefused"};
    auto index = static_cast<std::size_t>(kind);
    return index < kNames.size() ? kNames[index] : "";
}

bool isLateEvent(const HookEvent& event, const TurnMemory& memory) {
    return memory.ended && event.hookEventName != "SessionStart" && event.hookEventName != "UserPromptSubmit";
}

TurnStep followHook(const HookEvent& e, const HookKeys& keys, TurnMemory& m, bool firstEvent,
                    const std::string& stamp) {
    TurnStep step;
    if (isLateEvent(e, m)) {
        step.ignored = true;
        step.facts.push_back(fact(Kind::lateEvent, e.hookEventName.value_or("")));
        return step;
    }
    if (firstEvent) m.turnOpen = true;  // first seen mid-turn: the board shows it working
    const std::string_view name = e.hookEventName ? std::string_view(*e.hookEventName) : "";
    const std::optional<std::string> activity =
        keys.activity ? std::optional<std::string>(remembered(*keys.activity)) : std::nullopt;

    if (name == "SessionStart") {
        sessionStarted(e, m, step, firstEvent);
    } else if (name == "UserPromptSubmit") {
        promptSubmitted(m, step);
    } else if (name == "PreToolUse") {
        callStarted(e, activity, stamp, m, step);
    } else if (name == "PermissionRequest") {
        permissionRequested(e, activity.value_or(""), m, step);
    } else if (isToolResult(name)) {
        toolResult(e, activity, m, step);
    } else if (name == "Notification") {
        notification(e, keys, m, step);
    } else if (name == "Stop" || name == "StopFailure") {
        turnStopped(e, m, step);
    } else if (name == "SubagentStart") {
        step.facts.push_back(fact(Kind::subagentStarted, e.agentType.value_or(""), std::nullopt, e.agentID));
    } else if (name == "SubagentStop") {
        subagentStopped(e, m, step);
    } else if (name == "PreCompact") {
        compactionStarted(e, m, step);
    } else if (name == "PostCompact") {
        compactionFinished(e, m, step);
    } else if (name == "PermissionDenied") {
        callRefused(e, activity, m, step);
    } else if (name == "Elicitation") {
        elicitation(e, m, step);
    } else if (name == "ElicitationResult") {
        elicitationAnswered(e, m, step);
    } else if (name == "SessionEnd") {
        sessionEnded(m, step);
    }
    return step;
}

TurnStep followAgentEvent(const AgentEvent& e, TurnMemory& m) {
    TurnStep step;
    if (m.ended) return step;
    switch (e.kind) {
        case AgentEventKind::apiError: {
            if (!m.turnOpen) return step;  // a background or late request: the turn is not its
            m.retrying = true;
            TurnFact retrying = fact(Kind::apiRetrying, retryCauseOf(e));
            retrying.attempt = e.attempt;
            step.facts.push_back(retrying);
            if (m.waits.empty()) {
                step.state = SessionState::working;
                std::string note = "retrying: " + retrying.subject;
                if (e.attempt) note += ", attempt " + std::to_string(*e.attempt);
                step.note = std::move(note);
            }
            return step;
        }
        case AgentEventKind::apiRequest:
            if (!m.retrying) return step;
            m.retrying = false;
            step.facts.push_back(fact(Kind::apiRecovered));
            // The note the retries replaced may name a call long finished: only an open one is news.
            if (m.turnOpen && m.waits.empty()) settle(m, step, "working again after API errors");
            return step;
        case AgentEventKind::toolDecision: return toolDecided(e, m);
    }
    return step;
}

std::string stopCauseOf(const HookEvent& event) {
    const std::string kind = event.error.value_or("");
    const std::string details = asciiLowerCase(event.errorDetails.value_or(""));
    if (kind == "rate_limit") return mentionsUsageLimit(details) ? "usage limit" : "rate limit";
    if (kind == "overloaded") return "API overloaded";
    if (kind == "authentication_failed") return "authentication failed";
    if (kind == "oauth_org_not_allowed") return "organization not allowed";
    if (kind == "billing_error") return "billing problem";
    if (kind == "invalid_request") return "invalid request";
    if (kind == "model_not_found") return "model not found";
    if (kind == "server_error") return containsAny(details, {"overloaded", "529"}) ? "API overloaded" : "API server error";
    if (kind == "max_output_tokens") return "output truncated";
    return "API error";
}

std::string retryCauseOf(const AgentEvent& event) {
    const std::string error = asciiLowerCase(event.error.value_or(""));
    const std::int64_t status = event.statusCode.value_or(0);
    if (status == 529 || error.find("overloaded") != error.npos) return "API overloaded";
    if (status == 429) return mentionsUsageLimit(error) ? "usage limit" : "rate limit";
    if (status == 401 || error.find("authentication") != error.npos) return "authentication failed";
    if (status == 402 || error.find("billing") != error.npos) return "billing problem";
    if (status == 403) return "access refused";
    if (status == 408 || containsAny(error, {"timeout", "timed out"})) return "request timed out";
    if (status >= 500 && status <= 599) return "API server error";
    if (status == 0 && containsAny(error, {"connect", "network", "socket", "fetch failed", "econn"})) {
        return "connection error";
    }
    return status > 0 ? "API error " + std::to_string(status) : "API error";
}

}  // namespace corvane
