// Following a session's turns through its hook bodies and the agent's events:
// which calls are open, which of them wait for the user, whether a turn is
// under way and how the last one ended. Pure bookkeeping over one session's
// memory. Each step says what the event does to the session's state and note,
// which the board applies, and lists what happened, in order: the facts a
// timeline of the session reads as they come, and again from the journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/native_hook.h"
#include "core/agent/agent_event.h"
#include "core/records/hook_event.h"
#include "core/records/session.h"

namespace corvane {

// One thing that happened in a session's turn.
struct TurnFact {
    enum class Kind {
        sessionStarted,   // a new or cleared conversation
        sessionResumed,   // resumed: the conversation goes on
        compacted,        // its context was compacted: subject is what set it off
        sessionEnded,
        lateEvent,        // came after the session ended, and was ignored
        turnStarted,      // the user sent a prompt
        turnFinished,     // "Stop"
        turnFailed,       // "StopFailure": subject is the cause ("usage limit")
        turnInterrupted,  // the user stopped a call: subject is the tool
        turnDeclined,     // the user refused a call, which ends the turn: subject is the tool
        callStarted,      // subject is the call's activity
        callFinished,
        callFailed,
        waitStarted,      // a permission prompt or a tool server's question: subject is what waits
        waitAnswered,     // by the call's own result, an accepting decision or the question's answer
        waitDeclined,     // refused
        waitDropped,      // ended with its turn or its subagent
        subagentStarted,  // subject is the agent type
        subagentFinished,
        apiRetrying,      // a request failed and the agent retries: subject is the cause
        apiRecovered,     // a request succeeded again
        compactStarted,   // "PreCompact": subject is what set it off ("manual", "auto")
        callRefused,      // the auto mode refused a call, which never runs: subject is its activity
    };

    Kind kind = Kind::turnStarted;
    std::string subject;
    std::optional<std::string> callID;   // the call's "tool_use_id"
    std::optional<std::string> agentID;  // the subagent's "agent_id"
    std::optional<std::int64_t> attempt;  // apiRetrying: attempts made so far
    // It happened this many seconds before the event that told it: a refusal
    // is known only when the agent has idled a minute since.
    std::optional<double> earlierBy;

    bool operator==(const TurnFact&) const = default;
};

std::string_view toText(TurnFact::Kind kind);

// What the hub remembers of one session's turn. Bounded: at most
// kMaxOpenCalls calls and kMaxWaits waits, texts cut to
// kRememberedActivityLength characters.
struct TurnMemory {
    struct Call {
        std::optional<std::string> toolUseID;
        std::optional<std::string> agentID;
        std::string toolName;
        std::string activity;
        std::string since;  // ISO 8601 time of its "PreToolUse"

        bool operator==(const Call&) const = default;
    };
    // Something the user must answer. Keyed by its call's "tool_use_id" when
    // known, else by its subagent's "agent_id" (none: the main agent).
    struct Wait {
        std::optional<std::string> toolUseID;
        std::optional<std::string> agentID;
        std::string toolName;
        std::string activity;   // what waits; may be empty
        bool question = false;  // a tool server's question rather than a permission prompt

        bool operator==(const Wait&) const = default;
    };

    std::vector<Call> openCalls;  // oldest first
    std::vector<Wait> waits;      // oldest first
    bool turnOpen = false;        // a prompt is being worked on
    bool ended = false;           // "SessionEnd" came: only a new start or a prompt revives
    bool retrying = false;        // the agent retries a failed API request
    std::optional<std::string> stopCause;  // the last turn stopped on this API error
    std::optional<std::string> compacting;  // what set off the compaction under way
    bool compactHooks = false;    // "PreCompact"/"PostCompact" come: a compacting "SessionStart" adds nothing
    std::string restingNote;      // the note between turns
    std::string workingNote;      // the latest note while working

    bool operator==(const TurnMemory&) const = default;
};

inline constexpr std::size_t kMaxOpenCalls = 32;
inline constexpr std::size_t kMaxWaits = 32;

// What one event does to its session. The board sets the state and note given
// (`since` when the state changes), takes `blockDetail` while blocked, clears
// it otherwise, and keeps `stopCause` and the retrying time from the memory.
struct TurnStep {
    std::vector<TurnFact> facts;
    // A late event: the session stays exactly as it is.
    bool ignored = false;
    // None: the event has no say on the state (a gone session comes back idle).
    std::optional<SessionState> state;
    // None: the note stays.
    std::optional<std::string> note;
    // With state blocked: what it waits for; none keeps the detail there is.
    std::optional<std::string> blockDetail;

    // False for an event that changes nothing at all.
    bool hasEffect() const { return ignored || state || note || !facts.empty(); }
};

// True for an event after "SessionEnd" that does not revive the session
// ("SessionStart" and "UserPromptSubmit" do): async hooks arrive late.
bool isLateEvent(const HookEvent& event, const TurnMemory& memory);

// The step of a hook body, whose keys `keys` completed; `memory` follows it.
// `firstEvent` is true when the session is new to the board: it is taken to be
// mid-turn, as the board creates it working. `stamp` is the body's ISO 8601
// time, which a call it opens keeps as its start.
//
// The state follows from the memory: blocked while a wait is open, working
// while a turn is, idle otherwise, gone after "SessionEnd". While it works with
// a call open, the note names the newest open call. A wait opens with
// "PermissionRequest" (keyed by the open call it asks for) or a notification
// that asks the user ("permission_prompt", "elicitation_dialog", an untyped
// message about permission); it is released only by its own call's result,
// its subagent's "SubagentStop", its question's answer, an interrupt, a
// prompt, "Stop"/"StopFailure", "idle_prompt" or "SessionEnd". A permission
// prompt still open at "idle_prompt" was refused (no hook says so), a minute
// before. A compaction ("PreCompact" to "PostCompact") shows while it runs and
// keeps the turn, as a resumption does; a resume after the end revives the
// session as resumed. "PermissionDenied" ends its call, which never ran; an
// "Elicitation" waits for its "ElicitationResult". A background subagent's
// work after "Stop" leaves the session idle.
TurnStep followHook(const HookEvent& event, const HookKeys& keys, TurnMemory& memory, bool firstEvent,
                    const std::string& stamp);

// The step of one of the agent's events. An API error while a turn is under
// way shows as "retrying: API overloaded, attempt 4" until a request succeeds
// (then the open call, else "working again after API errors");
// a tool decision answers the permission wait of its call at once: accepted,
// the session works on; refused by the user, the turn ends ("you declined
// Bash"). Events that answer nothing (most decisions and requests) have no
// effect.
TurnStep followAgentEvent(const AgentEvent& event, TurnMemory& memory);

// A few words on why a turn stopped, from a "StopFailure"'s "error" and
// "error_details": "usage limit", "rate limit", "API overloaded",
// "authentication failed", "billing problem", "output truncated", ...
std::string stopCauseOf(const HookEvent& event);
// The same for a failed API request: "API overloaded", "rate limit",
// "API server error", "connection error", ...
std::string retryCauseOf(const AgentEvent& event);

}  // namespace corvane
