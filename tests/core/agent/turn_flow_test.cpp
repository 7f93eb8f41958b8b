#include "core/agent/turn_flow.h"

#include <gtest/gtest.h>

#include <set>

#include "core/board/board.h"

namespace corvane {
namespace {

constexpr double kNow = 1767607200.0;  // 2026-01-05T10:00:00Z
constexpr const char* kSession = "7f3c2a9e-5b1d-4e8a-9c0f-2d6b8e4a1c37";

using State = SessionState;

// A session's inputs as the hub receives them: the agent's native hook bodies
// and, marked "otel_event", its OpenTelemetry events. Each is stamped and
// applied in order; what the hub would journal is kept, to replay it.
class PlayedSession {
public:
    BoardChange apply(const std::string& input) {
        Json body = parseJson(input).value_or(Json::object());
        body["session_id"] = kSession;
        if (!body.contains("otel_event")) body["cwd"] = "/home/dev/shop-api";
        body["_rx"] = kNow + static_cast<double>(journal_.size() + 1);
        if (isAgentEventJson(body)) {
            auto event = agentEventFromJson(body);
            EXPECT_TRUE(event) << input;
            auto change = board_.applyAgentEvent(*event, kNow);
            if (!change) return {board_.sessions().at(kSession), {}};
            journal(toJson(*event), change->facts);
            return *change;
        }
        auto change = board_.applyHook(*hookEventFromJson(body), kNow);
        journal(body, change.facts);
        return change;
    }

    // The journal applied to a fresh board, as at start-up.
    void expectReplayEqualsLive() const {
        Board replayed;
        std::vector<TurnFact> facts;
        for (const auto& line : journal_) {
            auto json = parseJson(line);
            ASSERT_TRUE(json);
            if (isAgentEventJson(*json)) {
                auto change = replayed.applyAgentEvent(*agentEventFromJson(*json), kNow + 1e6);
                ASSERT_TRUE(change) << line;
                facts.insert(facts.end(), change->facts.begin(), change->facts.end());
            } else {
                auto change = replayed.applyHook(*hookEventFromJson(*json), kNow + 1e6);
                facts.insert(facts.end(), change.facts.begin(), change.facts.end());
            }
        }
        EXPECT_EQ(replayed.sessions(), board_.sessions());
        EXPECT_EQ(facts, facts_);
    }

    const std::vector<TurnFact>& facts() const { return facts_; }
    Board& board() { return board_; }

private:
    void journal(const Json& line, const std::vector<TurnFact>& facts) {
        journal_.push_back(compactJson(line));
        facts_.insert(facts_.end(), facts.begin(), facts.end());
    }

    Board board_;
    std::vector<std::string> journal_;
    std::vector<TurnFact> facts_;
};

struct Step {
    const char* input;
    State state;
    std::optional<std::string> note;
    std::optional<std::string> blockDetail = std::nullopt;
    std::optional<std::string> stopCause = std::nullopt;
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

#define PROMPT R"({"hook_event_name":"UserPromptSubmit","prompt":"fix checkout","permission_mode":"default"})"
#define BASH_PRE R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_use_id":"t1","tool_input":{"command":"npm test"}})"
#define BASH_ASK R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"npm test"}})"
#define BASH_POST R"({"hook_event_name":"PostToolUse","tool_name":"Bash","tool_use_id":"t1","tool_input":{"command":"npm test"},"tool_response":{"stdout":"ok"}})"
#define ASK_NOTE R"({"hook_event_name":"Notification","notification_type":"permission_prompt","message":"Claude needs your permission to use Bash"})"
#define IDLE_NOTE R"({"hook_event_name":"Notification","notification_type":"idle_prompt","message":"Claude is waiting for your input"})"
#define STOP R"({"hook_event_name":"Stop","stop_hook_active":false})"

TEST(TurnFlow, EachSequenceGivesTheTilesStateAndNoteAndReplaysToTheSameBoard) {
    const Sequence sequences[] = {
        {"permission prompt, then the result; idle prompt after a finished turn",
         {{PROMPT, State::working, "prompt submitted"},
          {BASH_PRE, State::working, "Bash: npm test"},
          {BASH_ASK, State::blocked, "waiting on permission", "Bash: npm test"},
          {ASK_NOTE, State::blocked, "Claude needs your permission to use Bash", "Bash: npm test"},
          {BASH_POST, State::working, "Bash: npm test"},
          {STOP, State::idle, "finished responding"},
          {IDLE_NOTE, State::idle, "waiting for your next prompt"}}},
        {"a turn that ends on the usage limit says so until the next prompt",
         {{PROMPT, State::working, "prompt submitted"},
          {BASH_PRE, State::working, "Bash: npm test"},
          {R"({"hook_event_name":"StopFailure","error":"rate_limit","error_details":"You've hit your usage limit · resets 3pm"})",
           State::idle, "stopped: usage limit", std::nullopt, "usage limit"},
          {IDLE_NOTE, State::idle, "stopped: usage limit", std::nullopt, "usage limit"},
          {PROMPT, State::working, "prompt submitted"}}},
        {"one subagent's result leaves the other's wait open",
         {{PROMPT, State::working, "prompt submitted"},
          {R"({"hook_event_name":"PreToolUse","agent_id":"A","tool_name":"Bash","tool_use_id":"a1","tool_input":{"command":"make"}})",
           State::working, "Bash: make"},
          {R"({"hook_event_name":"PreToolUse","agent_id":"B","tool_name":"Read","tool_use_id":"b1","tool_input":{"file_path":"/home/dev/shop-api/a.ts"}})",
           State::working, "Read: a.ts"},
          {R"({"hook_event_name":"PermissionRequest","agent_id":"A","tool_name":"Bash","tool_input":{"command":"make"}})",
           State::blocked, "waiting on permission", "Bash: make"},
          {R"({"hook_event_name":"PostToolUse","agent_id":"B","tool_name":"Read","tool_use_id":"b1","tool_input":{"file_path":"/home/dev/shop-api/a.ts"}})",
           State::blocked, "waiting on permission", "Bash: make"},
          {R"({"hook_event_name":"SubagentStop","agent_id":"B","agent_type":"Explore"})", State::blocked,
           "waiting on permission", "Bash: make"},
          {R"({"hook_event_name":"PostToolUse","agent_id":"A","tool_name":"Bash","tool_use_id":"a1","tool_input":{"command":"make"}})",
           State::working, "Bash: make"},
          {R"({"hook_event_name":"SubagentStop","agent_id":"A","agent_type":"general-purpose"})", State::working,
           "subagent finished"}}},
        {"a background subagent working and finishing after Stop leaves the session idle",
         {{PROMPT, State::working, "prompt submitted"},
          {STOP, State::idle, "finished responding"},
          {R"({"hook_event_name":"PreToolUse","agent_id":"bg","tool_name":"Grep","tool_use_id":"g1","tool_input":{"pattern":"TODO"}})",
           State::idle, "finished responding"},
          {R"({"hook_event_name":"PostToolUse","agent_id":"bg","tool_name":"Grep","tool_use_id":"g1","tool_input":{"pattern":"TODO"}})",
           State::idle, "finished responding"},
          {R"({"hook_event_name":"SubagentStop","agent_id":"bg"})", State::idle, "finished responding"}}},
        {"notifications that ask nothing change nothing",
         {{STOP, State::idle, "finished responding"},
          {R"({"hook_event_name":"Notification","notification_type":"agent_completed","message":"Agent finished"})",
           State::idle, "finished responding"},
          {R"({"hook_event_name":"Notification","notification_type":"agent_needs_input","message":"Agent needs input"})",
           State::idle, "finished responding"},
          {R"({"hook_event_name":"Notification","notification_type":"elicitation_complete"})", State::idle,
           "finished responding"},
          {R"({"hook_event_name":"Notification","notification_type":"elicitation_response"})", State::idle,
           "finished responding"},
          {R"({"hook_event_name":"Notification","message":"Claude is waiting for your input"})", State::idle,
           "finished responding"},
          {R"({"hook_event_name":"Notification","notification_type":"auth_success","message":"Login successful"})",
           State::idle, "finished responding"}}},
        {"a tool server's question waits until it is answered",
         {{PROMPT, State::working, "prompt submitted"},
          {R"({"hook_event_name":"PreToolUse","tool_name":"mcp__db__query","tool_use_id":"q1","tool_input":{"sql":"select 1"}})",
           State::working, "mcp__db__query: select 1"},
          {R"({"hook_event_name":"Notification","notification_type":"elicitation_dialog","message":"db asks for a schema"})",
           State::blocked, "db asks for a schema", "mcp__db__query: select 1"},
          {R"({"hook_event_name":"Notification","notification_type":"elicitation_response"})", State::working,
           "mcp__db__query: select 1"}}},
        {"an untyped message about permission blocks",
         {{PROMPT, State::working, "prompt submitted"},
          {BASH_PRE, State::working, "Bash: npm test"},
          {R"({"hook_event_name":"Notification","message":"Claude needs your permission to use Bash"})",
           State::blocked, "Claude needs your permission to use Bash", "Bash: npm test"}}},
        {"Esc ends the turn: no Stop follows",
         {{PROMPT, State::working, "prompt submitted"},
          {BASH_PRE, State::working, "Bash: npm test"},
          {R"({"hook_event_name":"PostToolUseFailure","tool_name":"Bash","tool_use_id":"t1","tool_input":{"command":"npm test"},"error":"Interrupted","is_interrupt":true})",
           State::idle, "you interrupted Bash"},
          {IDLE_NOTE, State::idle, "waiting for your next prompt"}}},
        {"hooks that arrive after SessionEnd leave the session gone",
         {{PROMPT, State::working, "prompt submitted"},
          {BASH_PRE, State::working, "Bash: npm test"},
          {R"({"hook_event_name":"SessionEnd","reason":"prompt_input_exit"})", State::gone, "session ended"},
          {BASH_POST, State::gone, "session ended"},
          {STOP, State::gone, "session ended"},
          {R"({"hook_event_name":"SessionStart","source":"resume"})", State::idle, "session resumed"}}},
        {"a prompt revives an ended session",
         {{R"({"hook_event_name":"SessionEnd","reason":"other"})", State::gone, "session ended"},
          {PROMPT, State::working, "prompt submitted"}}},
        {"a compaction or resumption mid-turn keeps the turn and its calls",
         {{PROMPT, State::working, "prompt submitted"},
          {BASH_PRE, State::working, "Bash: npm test"},
          {R"({"hook_event_name":"SessionStart","source":"compact"})", State::working, "Bash: npm test"},
          {R"({"hook_event_name":"SessionStart","source":"resume"})", State::working, "Bash: npm test"},
          {BASH_ASK, State::blocked, "waiting on permission", "Bash: npm test"},
          {BASH_POST, State::working, "Bash: npm test"},
          {R"({"hook_event_name":"SessionStart","source":"startup"})", State::idle, "session started"}}},
        {"a refused prompt: the decision ends the turn at once",
         {{PROMPT, State::working, "prompt submitted"},
          {BASH_PRE, State::working, "Bash: npm test"},
          {BASH_ASK, State::blocked, "waiting on permission", "Bash: npm test"},
          {R"({"otel_event":"tool_decision","tool_name":"Bash","tool_use_id":"t1","decision":"reject","source":"user_reject"})",
           State::idle, "you declined Bash"},
          {IDLE_NOTE, State::idle, "waiting for your next prompt"}}},
        {"an accepted prompt: working before the tool finishes",
         {{PROMPT, State::working, "prompt submitted"},
          {BASH_PRE, State::working, "Bash: npm test"},
          {BASH_ASK, State::blocked, "waiting on permission", "Bash: npm test"},
          {R"({"otel_event":"tool_decision","tool_name":"Bash","tool_use_id":"t1","decision":"accept","source":"user_temporary"})",
           State::working, "Bash: npm test"},
          // Decided without asking: nothing waited.
          {R"({"otel_event":"tool_decision","tool_name":"Read","tool_use_id":"t9","decision":"accept","source":"config"})",
           State::working, "Bash: npm test"},
          {BASH_POST, State::working, "Bash: npm test"}}},
        {"a refused prompt without events: the idle prompt a minute later answers it",
         {{PROMPT, State::working, "prompt submitted"},
          {BASH_PRE, State::working, "Bash: npm test"},
          {BASH_ASK, State::blocked, "waiting on permission", "Bash: npm test"},
          {ASK_NOTE, State::blocked, "Claude needs your permission to use Bash", "Bash: npm test"},
          {IDLE_NOTE, State::idle, "you declined Bash"}}},
        {"API errors while the turn retries, then an answer",
         {{PROMPT, State::working, "prompt submitted"},
          {R"({"hook_event_name":"PostToolUse","tool_name":"Read","tool_use_id":"r1","tool_input":{"file_path":"/home/dev/shop-api/a.ts"}})",
           State::working, "Read: a.ts"},
          {R"({"otel_event":"api_error","error":"Overloaded","status_code":529,"attempt":1})", State::working,
           "retrying: API overloaded, attempt 1"},
          {R"({"otel_event":"api_error","error":"Overloaded","status_code":529,"attempt":4})", State::working,
           "retrying: API overloaded, attempt 4"},
          // The call the retries replaced on the tile finished long before: only an open call is news.
          {R"({"otel_event":"api_request"})", State::working, "working again after API errors"},
          {R"({"otel_event":"api_request"})", State::working, "working again after API errors"},
          {STOP, State::idle, "finished responding"},
          // After the turn: a background request's error is not this turn's.
          {R"({"otel_event":"api_error","error":"Overloaded","status_code":529,"attempt":1})", State::idle,
           "finished responding"}}},
        {"retries that run out end in StopFailure",
         {{PROMPT, State::working, "prompt submitted"},
          {R"({"otel_event":"api_error","error":"Internal server error","status_code":500,"attempt":10})",
           State::working, "retrying: API server error, attempt 10"},
          {R"({"hook_event_name":"StopFailure","error":"server_error","error_details":"529 Overloaded"})", State::idle,
           "stopped: API overloaded", std::nullopt, "API overloaded"}}},
        {"a manual compaction between turns shows while it runs",
         {{PROMPT, State::working, "prompt submitted"},
          {STOP, State::idle, "finished responding"},
          {R"({"hook_event_name":"PreCompact","trigger":"manual"})", State::working, "compacting context (manual)"},
          {R"({"hook_event_name":"SessionStart","source":"compact"})", State::working, "compacting context (manual)"},
          {R"({"hook_event_name":"PostCompact","trigger":"manual"})", State::idle, "context compacted"}}},
        {"an automatic compaction mid-turn goes back to the call still open",
         {{PROMPT, State::working, "prompt submitted"},
          {BASH_PRE, State::working, "Bash: npm test"},
          {R"({"hook_event_name":"PreCompact","trigger":"auto"})", State::working, "compacting context (auto)"},
          {R"({"hook_event_name":"PostCompact","trigger":"auto"})", State::working, "Bash: npm test"}}},
        {"the auto mode refuses a call: it leaves the tile's activity and the turn goes on",
         {{PROMPT, State::working, "prompt submitted"},
          {R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_use_id":"t5","tool_input":{"command":"rm -rf /"}})",
           State::working, "Bash: rm -rf /"},
          {R"({"hook_event_name":"PermissionDenied","tool_name":"Bash","tool_use_id":"t5","tool_input":{"command":"rm -rf /"},"reason":"destructive"})",
           State::working, "auto mode refused Bash"},
          {STOP, State::idle, "finished responding"}}},
        {"a tool server's question by its own hooks, declined",
         {{PROMPT, State::working, "prompt submitted"},
          {R"({"hook_event_name":"PreToolUse","tool_name":"mcp__db__query","tool_use_id":"q1","tool_input":{"sql":"select 1"}})",
           State::working, "mcp__db__query: select 1"},
          {R"({"hook_event_name":"Elicitation","mcp_server_name":"db","message":"Which schema?"})", State::blocked,
           "Which schema?", "mcp__db__query: select 1"},
          {R"({"hook_event_name":"Notification","notification_type":"elicitation_dialog","message":"db asks"})",
           State::blocked, "db asks", "mcp__db__query: select 1"},
          {R"({"hook_event_name":"ElicitationResult","mcp_server_name":"db","action":"decline"})", State::working,
           "mcp__db__query: select 1"}}},
        {"a resume after the session ended reads as a resume",
         {{PROMPT, State::working, "prompt submitted"},
          {R"({"hook_event_name":"SessionEnd","reason":"other"})", State::gone, "session ended"},
          {R"({"hook_event_name":"SessionStart","source":"resume"})", State::idle, "session resumed"}}},
        {"a session first seen as it resumes",
         {{R"({"hook_event_name":"SessionStart","source":"resume"})", State::idle, "session resumed"}}},
        {"subagent tools keep the session working; between them the note names the call still open",
         {{PROMPT, State::working, "prompt submitted"},
          {R"({"hook_event_name":"PreToolUse","tool_name":"Task","tool_use_id":"k1","tool_input":{"description":"Find callers"}})",
           State::working, "Task: Find callers"},
          {R"({"hook_event_name":"SubagentStart","agent_id":"s1","agent_type":"Explore"})", State::working,
           "Task: Find callers"},
          {R"({"hook_event_name":"PreToolUse","agent_id":"s1","tool_name":"Grep","tool_use_id":"g1","tool_input":{"pattern":"checkout("}})",
           State::working, "Grep: checkout("},
          {R"({"hook_event_name":"PostToolUse","agent_id":"s1","tool_name":"Grep","tool_use_id":"g1","tool_input":{"pattern":"checkout("}})",
           State::working, "Task: Find callers"},
          {R"({"hook_event_name":"SubagentStop","agent_id":"s1","agent_type":"Explore"})", State::working,
           "Task: Find callers"},
          {R"({"hook_event_name":"PostToolUse","tool_name":"Task","tool_use_id":"k1","tool_input":{"description":"Find callers"}})",
           State::working, "Task: Find callers"},
          {STOP, State::idle, "finished responding"}}},
    };
    for (const auto& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        PlayedSession session;
        for (const auto& step : sequence.steps) {
            SCOPED_TRACE(step.input);
            Session s = session.apply(step.input).session;
            EXPECT_EQ(s.state, step.state);
            EXPECT_EQ(s.note, step.note);
            if (step.blockDetail) {
                EXPECT_EQ(s.blockDetail, step.blockDetail);
            }
            if (s.state != State::blocked) {
                EXPECT_FALSE(s.blockDetail);
            }
            EXPECT_EQ(s.stopCause, step.stopCause);
        }
        session.expectReplayEqualsLive();
    }
}

TEST(TurnFlow, FactsTellWhatHappenedInOrder) {
    PlayedSession session;
    session.apply(PROMPT);
    session.apply(BASH_PRE);
    session.apply(BASH_ASK);
    session.apply(R"({"otel_event":"tool_decision","tool_name":"Bash","tool_use_id":"t1","decision":"accept","source":"user_temporary"})");
    session.apply(R"({"otel_event":"api_error","error":"Overloaded","status_code":529,"attempt":2})");
    session.apply(BASH_POST);
    session.apply(R"({"hook_event_name":"SubagentStart","agent_id":"s1","agent_type":"Explore"})");
    session.apply(R"({"hook_event_name":"SubagentStop","agent_id":"s1","agent_type":"Explore"})");
    session.apply(R"({"hook_event_name":"StopFailure","error":"overloaded"})");
    session.apply(R"({"hook_event_name":"SessionEnd"})");
    session.apply(STOP);

    using K = TurnFact::Kind;
    TurnFact retrying{.kind = K::apiRetrying, .subject = "API overloaded", .attempt = 2};
    const std::vector<TurnFact> expected = {
        {.kind = K::turnStarted},
        {.kind = K::callStarted, .subject = "Bash: npm test", .callID = "t1"},
        {.kind = K::waitStarted, .subject = "Bash: npm test", .callID = "t1"},
        {.kind = K::waitAnswered, .subject = "Bash: npm test", .callID = "t1"},
        retrying,
        {.kind = K::callFinished, .subject = "Bash: npm test", .callID = "t1"},
        {.kind = K::subagentStarted, .subject = "Explore", .agentID = "s1"},
        {.kind = K::subagentFinished, .subject = "Explore", .agentID = "s1"},
        {.kind = K::turnFailed, .subject = "API overloaded"},
        {.kind = K::sessionEnded},
        {.kind = K::lateEvent, .subject = "Stop"},
    };
    EXPECT_EQ(session.facts(), expected);
    session.expectReplayEqualsLive();

    std::set<std::string_view> names;
    for (int k = 0; k <= static_cast<int>(K::callRefused); ++k) names.insert(toText(static_cast<K>(k)));
    EXPECT_EQ(names.size(), static_cast<std::size_t>(K::callRefused) + 1);
    EXPECT_FALSE(names.contains(""));
}

TEST(TurnFlow, StopAndRetryCausesInAFewWords) {
    struct Case {
        const char* error;
        const char* details;
        const char* cause;
    } stops[] = {
        {"rate_limit", "429 Too Many Requests", "rate limit"},
        {"rate_limit", "Claude AI usage limit reached", "usage limit"},
        {"rate_limit", "5-hour limit reached · resets 3pm", "usage limit"},
        {"overloaded", "", "API overloaded"},
        {"server_error", "500 Internal Server Error", "API server error"},
        {"authentication_failed", "", "authentication failed"},
        {"oauth_org_not_allowed", "", "organization not allowed"},
        {"billing_error", "", "billing problem"},
        {"invalid_request", "", "invalid request"},
        {"model_not_found", "", "model not found"},
        {"max_output_tokens", "", "output truncated"},
        {"unknown", "", "API error"},
        {"something_new", "", "API error"},
    };
    for (const auto& c : stops) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(stopCauseOf(HookEvent{.error = c.error, .errorDetails = c.details}), c.cause);
    }

    struct Retry {
        const char* error;
        std::optional<std::int64_t> status;
        const char* cause;
    } retries[] = {
        {"Overloaded", 529, "API overloaded"},
        {"overloaded_error", std::nullopt, "API overloaded"},
        {"Rate limit exceeded", 429, "rate limit"},
        {"Internal server error", 500, "API server error"},
        {"Invalid API key", 401, "authentication failed"},
        {"Request timed out", std::nullopt, "request timed out"},
        {"Connection error: ECONNRESET", std::nullopt, "connection error"},
        {"I'm a teapot", 418, "API error 418"},
        {"", std::nullopt, "API error"},
    };
    for (const auto& c : retries) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(retryCauseOf(AgentEvent{.kind = AgentEventKind::apiError, .error = c.error, .statusCode = c.status}),
                  c.cause);
    }
}

TEST(TurnFlow, MemoryStaysBounded) {
    TurnMemory memory;
    const std::string longCommand(500, 'x');
    for (int i = 0; i < 40; ++i) {
        HookEvent pre{.hookEventName = "PreToolUse", .toolName = "Bash", .toolUseID = "t" + std::to_string(i)};
        pre.toolInput = Json{{"command", longCommand + std::to_string(i)}};
        NativeHookMemory counts;
        followHook(pre, completeHookKeys(pre, counts), memory, i == 0, "2026-01-05T10:00:00.000Z");
        HookEvent ask = pre;
        ask.hookEventName = "PermissionRequest";
        ask.toolUseID.reset();
        followHook(ask, completeHookKeys(ask, counts), memory, false, "2026-01-05T10:00:00.000Z");
    }
    ASSERT_EQ(memory.openCalls.size(), kMaxOpenCalls);
    EXPECT_EQ(memory.waits.size(), kMaxWaits);
    EXPECT_EQ(memory.openCalls.back().activity.size(), kRememberedActivityLength);
    EXPECT_EQ(memory.waits.back().toolUseID, "t39");  // each request found its own call
}

}  // namespace
}  // namespace corvane
