// A permission prompt (or a question) held open while a person may answer it
// from a paired device: what the device is shown, how an answer is checked,
// how the prompt's end is inferred from what the agent does meanwhile, and
// the hook output an answer becomes. Pure; the hub keeps the prompts and their
// clocks (corvane_hub/hub/prompt_holds.h), the hook verb prints the output.
//
// Never an allow by default: only a person's answer carries a decision, and
// every other end (expiry, an answer at the terminal, the session's end, a
// hub that stops) lets the agent go on with no decision at all.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/agent_event.h"
#include "core/records/hook_event.h"
#include "core/text/json_values.h"

namespace corvane {

// One question of an AskUserQuestion call, as its options' labels.
struct PromptQuestion {
    std::string question;
    std::string header;
    std::vector<std::string> options;
    bool multiSelect = false;

    bool operator==(const PromptQuestion&) const = default;
};

struct HeldPrompt {
    std::string id;  // unguessable, and never used for another prompt
    std::string sessionID;
    std::optional<std::string> agentID;  // a subagent's prompt
    std::string toolName;
    // The whole command or path (secrets hidden), as a device shows it.
    std::string subject;
    std::string cwd;
    // The slimmed tool input: its result (PostToolUse) names the same.
    Json input = Json::object();
    // What "allow for this session" would allow, one line per suggestion.
    std::vector<std::string> suggestions;
    std::vector<PromptQuestion> questions;  // AskUserQuestion only
    double heldAt = 0;
    double expiresAt = 0;

    bool operator==(const HeldPrompt&) const = default;
};

// The longest subject a device is shown, and a deny's reason.
inline constexpr std::size_t kPromptSubjectLimit = 4000;
inline constexpr std::size_t kPromptReasonLimit = 500;

// The details the hook verb adds to the body it posts, from the agent's whole
// body: {"subject", "suggestions", "questions"}. What of the input leaves the
// machine is what a device must show, secrets hidden, each text cut.
Json promptDetailsOf(const Json& fullBody);

// A held prompt from the slimmed body the hub received and the details
// beside it; none when the body is not a PermissionRequest with a session
// and a tool.
std::optional<HeldPrompt> heldPromptOf(const HookEvent& event, const Json& details);

enum class PromptChoice { allow, allowForSession, deny, answer };

struct PromptAnswer {
    PromptChoice choice = PromptChoice::deny;
    std::string reason;                          // deny: shown to the model
    // answer: question → the chosen label (several joined by ", " where the
    // question takes more than one, as the agent reads them)
    std::map<std::string, std::string> answers;
    std::string device;                          // who answered

    bool operator==(const PromptAnswer&) const = default;
};

// "allow", "allowForSession", "deny" or "answer", as the answer body names it.
std::string_view toText(PromptChoice choice);

// A device's answer body: {"choice": "allow"|"allowForSession"|"deny"|"answer",
// "reason"?, "answers"?}; none for anything else.
std::optional<PromptAnswer> promptAnswerFromJson(const Json& body);

// Why `answer` does not fit `prompt` (an "allow for this session" nobody
// offered, a label that is no option, answers to a call that asked nothing);
// none when it fits.
std::optional<std::string> answerMisfit(const HeldPrompt& prompt, const PromptAnswer& answer);

// How a held prompt ended.
enum class PromptEndKind { answered, answeredLocally, expired, sessionEnded, released };

struct PromptEnd {
    PromptEndKind kind = PromptEndKind::released;
    std::optional<PromptAnswer> answer;  // answered only
};

// The end a hook event tells: that call's result, the turn's stop or a new
// prompt (answered at the terminal), or the session's end; none otherwise.
std::optional<PromptEndKind> endTold(const HeldPrompt& prompt, const HookEvent& event);
// True when the agent's event is the decision on that call (made at the terminal).
bool decisionTold(const HeldPrompt& prompt, const AgentEvent& event);

// What the hook verb is answered: {"decision":"none"} unless a person
// decided, else {"decision":"allow"|"deny", "reason"?, "answers"?, "forSession"?}.
Json promptReplyJson(const PromptEnd& end);

// The agent's hook output for that reply, built from the agent's whole body
// (the suggestion echoed, the questions repeated with their answers); none
// when the reply carries no decision, or one the body cannot take.
std::optional<std::string> permissionHookOutput(const Json& fullBody, const Json& reply);

// "allowed from 'Pixel'", "answered at the terminal", "expired": the wait's
// end as the timeline words it.
std::string promptEndText(const PromptEnd& end);

// The prompt as screens get it: {"id", "session", "agent"?, "tool", "subject",
// "cwd", "suggestions", "questions"?, "held", "expires"}.
Json toJson(const HeldPrompt& prompt);

}  // namespace corvane
