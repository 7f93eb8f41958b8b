#include "core/timeline/timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/board/board.h"

namespace corvane {
namespace {

constexpr double kNow = 1767607200.0;  // 2026-01-05T10:00:00Z
constexpr const char* kSession = "7f3c2a9e-5b1d-4e8a-9c0f-2d6b8e4a1c37";

// A session played as the hub receives it: native hook bodies and, marked
// "otel_event", the agent's events, the n-th stamped n seconds after kNow.
class Played {
public:
    explicit Played(TimelineLimits limits = TimelineLimits()) : timeline_(limits) {}

    void play(const std::vector<std::string>& inputs, const std::string& session = kSession) {
        for (const auto& input : inputs) {
            Json body = parseJson(input).value_or(Json::object());
            body["session_id"] = session;
            if (!body.contains("otel_event")) body["cwd"] = "/home/dev/shop-api";
            // "_at" moves the clock on to that second (a gap of silence), or sits in a tool input.
            ++count_;
            if (auto at = body.find("_at"); at != body.end()) {
                count_ = at->get<int>();
                body.erase(at);
            } else if (body.contains("tool_input") && body["tool_input"].contains("_at")) {
                count_ = body["tool_input"]["_at"].get<int>();
                body["tool_input"].erase("_at");
            }
            body["_rx"] = kNow + static_cast<double>(count_);
            lines_.push_back(compactJson(body));
            feed(body, board_, timeline_);
        }
    }

    // Every line again into a fresh board and timeline, as at start-up.
    Played replayed() const {
        Played again(timeline_.limits());
        for (const auto& line : lines_) feed(*parseJson(line), again.board_, again.timeline_);
        return again;
    }

    // Items as "kind outcome 'label' (detail) start-end", times in seconds after kNow.
    std::vector<std::string> described(const std::string& session = kSession) const {
        std::vector<std::string> out;
        const auto* timeline = timeline_.find(session);
        if (!timeline) return out;
        for (const auto& item : timeline->items()) {
            std::string text = std::string(toText(item.kind)) + " " + std::string(toText(item.outcome));
            if (!item.label.empty()) text += " '" + item.label + "'";
            if (!item.detail.empty()) text += " (" + item.detail + ")";
            if (item.kind == TimelineKind::apiError) {
                text += " x" + std::to_string(item.count);
                if (item.status) text += " " + std::to_string(item.status);
            }
            text += " " + std::to_string(static_cast<int>(item.start - kNow)) + "-";
            if (item.end) text += std::to_string(static_cast<int>(*item.end - kNow));
            if (item.ran) text += " ran " + std::to_string(*item.ran).substr(0, 4);
            out.push_back(text);
        }
        return out;
    }

    Timeline& timeline() { return timeline_; }
    const Timeline& timeline() const { return timeline_; }
    Board& board() { return board_; }

private:
    static void feed(const Json& body, Board& board, Timeline& timeline) {
        if (isAgentEventJson(body)) {
            auto event = agentEventFromJson(body);
            ASSERT_TRUE(event);
            if (auto change = board.applyAgentEvent(*event, kNow)) timeline.applyAgentEvent(*event, *change, kNow);
            return;
        }
        auto event = hookEventFromJson(body);
        ASSERT_TRUE(event);
        timeline.applyHook(*event, board.applyHook(*event, kNow), kNow);
    }

    Board board_;
    Timeline timeline_;
    std::vector<std::string> lines_;
    int count_ = 0;
};

#define START R"({"hook_event_name":"SessionStart","source":"startup","model":"claude-opus-4"})"
#define PROMPT R"({"hook_event_name":"UserPromptSubmit","prompt":"fix checkout"})"
#define BASH_PRE R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_use_id":"t1","tool_input":{"command":"npm test"}})"
#define BASH_ASK R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"npm test"}})"
#define BASH_POST R"({"hook_event_name":"PostToolUse","tool_name":"Bash","tool_use_id":"t1","tool_input":{"command":"npm test"},"tool_response":{"stdout":"ok"}})"
#define BASH_FAIL R"({"hook_event_name":"PostToolUseFailure","tool_name":"Bash","tool_use_id":"t1","tool_input":{"command":"npm test"},"error":"exit code 1\nFAIL checkout.test.ts"})"
#define STOP R"({"hook_event_name":"Stop"})"
#define IDLE_NOTE R"({"hook_event_name":"Notification","notification_type":"idle_prompt","message":"Claude is waiting for your input"})"

TEST(Timeline, NativeSequencesGiveTheirItems) {
    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a turn with a failing call and one that passes after a permission prompt",
         {START, PROMPT, BASH_PRE, BASH_FAIL,
          R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_use_id":"t2","tool_input":{"command":"npm test"}})",
          R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"npm test"}})",
          R"({"hook_event_name":"PostToolUse","tool_name":"Bash","tool_use_id":"t2","tool_input":{"command":"npm test"}})",
          STOP, R"({"hook_event_name":"SessionEnd","reason":"prompt_input_exit"})"},
         {"session started 'startup' 1-1", "turn finished 2-8", "tool failed 'Bash: npm test' (exit code 1) 3-4",
          "tool ok 'Bash: npm test' 5-7", "wait answered 'Bash: npm test' (allowed) 6-7",
          "session ended 'prompt_input_exit' 9-9"}},
        {"an interrupt ends the call and the turn, and no Stop follows",
         {PROMPT, BASH_PRE,
          R"({"hook_event_name":"PostToolUseFailure","tool_name":"Bash","tool_use_id":"t1","error":"interrupted","is_interrupt":true})"},
         {"turn interrupted (Bash) 1-3", "tool interrupted 'Bash: npm test' (interrupted) 2-3"}},
        {"a prompt the user declines ends its wait, its call and the turn",
         {PROMPT, BASH_PRE, BASH_ASK,
          R"({"otel_event":"tool_decision","tool_name":"Bash","tool_use_id":"t1","decision":"reject","source":"user_reject"})"},
         {"turn declined (Bash) 1-4", "tool declined 'Bash: npm test' 2-4", "wait declined 'Bash: npm test' (by you) 3-4"}},
        {"a refusal with no hook at all is told when the agent idles, a minute after it",
         {PROMPT, BASH_PRE, BASH_ASK, IDLE_NOTE},
         {"turn declined (Bash) 1-3", "tool declined 'Bash: npm test' 2-3", "wait declined 'Bash: npm test' 3-3"}},
        {"two subagents, each with its own call and wait",
         {PROMPT,
          R"({"hook_event_name":"PreToolUse","agent_id":"A","agent_type":"general-purpose","tool_name":"Bash","tool_use_id":"a1","tool_input":{"command":"make"}})",
          R"({"hook_event_name":"PreToolUse","agent_id":"B","agent_type":"Explore","tool_name":"Read","tool_use_id":"b1","tool_input":{"file_path":"/home/dev/shop-api/a.ts"}})",
          R"({"hook_event_name":"PermissionRequest","agent_id":"A","tool_name":"Bash","tool_input":{"command":"make"}})",
          R"({"hook_event_name":"PostToolUse","agent_id":"B","tool_name":"Read","tool_use_id":"b1"})",
          R"({"hook_event_name":"SubagentStop","agent_id":"B","agent_type":"Explore"})",
          R"({"hook_event_name":"PostToolUse","agent_id":"A","tool_name":"Bash","tool_use_id":"a1"})",
          R"({"hook_event_name":"SubagentStop","agent_id":"A","agent_type":"general-purpose"})", STOP},
         {"turn finished 1-9", "subagent finished 'general-purpose' 2-8", "tool ok 'Bash: make' 2-7",
          "subagent finished 'Explore' 3-6", "tool ok 'Read: a.ts' 3-5", "wait answered 'Bash: make' (allowed) 4-7"}},
        {"API errors fold into one item per turn; a stop fails the turn and is an item of its own",
         {PROMPT,
          R"({"otel_event":"api_error","error":"Overloaded","status_code":529,"attempt":1})",
          R"({"otel_event":"api_error","error":"Overloaded","status_code":529,"attempt":2})",
          R"({"otel_event":"api_request"})", STOP, PROMPT,
          R"({"otel_event":"api_error","error":"rate limited","status_code":429,"attempt":1})",
          R"({"hook_event_name":"StopFailure","error":"rate_limit","error_details":"You've hit your usage limit"})"},
         {"turn finished 1-5", "api_error recovered 'API overloaded' x2 529 2-3", "turn failed 6-8",
          "api_error failed 'rate limit' x1 429 7-7", "stop failed 'usage limit' 8-8"}},
        {"a compaction and a resume keep the turn; a call whose start was not seen still counts",
         {PROMPT, R"({"hook_event_name":"SessionStart","source":"compact"})", BASH_POST,
          R"({"hook_event_name":"SessionStart","source":"resume"})", STOP},
         {"turn finished 1-5", "compact ok 'compact' 2-2", "tool ok 'Bash: npm test' 3-3", "session resumed 'resume' 4-4"}},
        {"a session first seen mid-turn opens its turn with its first call",
         {BASH_PRE, BASH_POST, STOP},
         {"turn finished 1-3", "tool ok 'Bash: npm test' 1-2"}},
        {"late events after the end add nothing; a background agent outlives its turn",
         {PROMPT, STOP,
          R"({"hook_event_name":"PreToolUse","agent_id":"bg","tool_name":"Grep","tool_use_id":"g1","tool_input":{"pattern":"TODO"}})",
          R"({"hook_event_name":"PostToolUse","agent_id":"bg","tool_name":"Grep","tool_use_id":"g1","tool_input":{"pattern":"TODO"}})",
          R"({"hook_event_name":"SessionEnd","reason":"other"})", BASH_POST},
         {"turn finished 1-2", "subagent ended 'subagent' 3-5", "tool ok 'Grep: TODO' 3-4", "session ended 'other' 5-5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Played played;
        played.play(c.inputs);
        EXPECT_EQ(played.described(), c.expected);
        EXPECT_EQ(played.replayed().described(), c.expected);
    }
}

// What the agent itself says of a turn, played as it sends it: its own
// durations, its newer hooks, and the stops, refusals and questions that read
// wrong when taken from arrival times alone.
TEST(Timeline, TheAgentsOwnWordsGiveTheItems) {
    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        std::vector<std::string> expected;
        TimelineCounts counts;
    };
    const Case cases[] = {
        {"a stop on the usage limit is one item and one stop, and no failed call",
         {PROMPT, BASH_PRE, BASH_POST,
          R"({"hook_event_name":"StopFailure","error":"rate_limit","error_details":"You've hit your usage limit"})",
          IDLE_NOTE},
         {"turn failed 1-4", "tool ok 'Bash: npm test' 2-3", "stop failed 'usage limit' 4-4"},
         {.turns = 1, .toolCalls = 1, .failures = 0, .apiStops = 1}},
        {"a prompt refused in seconds, told by the idle prompt a minute later",
         {PROMPT, BASH_PRE, BASH_ASK,
          R"({"hook_event_name":"Notification","notification_type":"permission_prompt","message":"Claude needs your permission to use Bash"})",
          R"({"hook_event_name":"Notification","notification_type":"idle_prompt","message":"Claude is waiting for your input","_at":68})"},
         {"turn declined (Bash) 1-8", "tool declined 'Bash: npm test' 2-8", "wait declined 'Bash: npm test' 3-8"},
         {.turns = 1, .toolCalls = 1, .waitingSeconds = 5}},
        {"two subagents run from their start to their stop",
         {PROMPT,
          R"({"hook_event_name":"SubagentStart","agent_id":"A","agent_type":"Explore"})",
          R"({"hook_event_name":"SubagentStart","agent_id":"B","agent_type":"Plan"})",
          R"({"hook_event_name":"PreToolUse","agent_id":"A","agent_type":"Explore","tool_name":"Grep","tool_use_id":"a1","tool_input":{"pattern":"checkout","_at":140}})",
          R"({"hook_event_name":"PostToolUse","agent_id":"A","agent_type":"Explore","tool_name":"Grep","tool_use_id":"a1","duration_ms":900})",
          R"({"hook_event_name":"SubagentStop","agent_id":"A","agent_type":"Explore","_at":150})",
          R"({"hook_event_name":"SubagentStop","agent_id":"B","agent_type":"Plan","_at":152})", STOP},
         {"turn finished 1-153", "subagent finished 'Explore' 2-150", "subagent finished 'Plan' 3-152",
          "tool ok 'Grep: checkout' 140-141 ran 0.90"},
         {.turns = 1, .toolCalls = 1}},
        {"a call's own duration leaves out its wait; one sent to the background only started",
         {PROMPT, BASH_PRE, BASH_ASK,
          R"({"hook_event_name":"PostToolUse","tool_name":"Bash","tool_use_id":"t1","tool_input":{"command":"npm test"},"duration_ms":2400,"_at":30})",
          R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_use_id":"t2","tool_input":{"command":"npm run test:all","run_in_background":true}})",
          R"({"hook_event_name":"PostToolUse","tool_name":"Bash","tool_use_id":"t2","tool_input":{"command":"npm run test:all","run_in_background":true},"duration_ms":12})",
          STOP},
         {"turn finished 1-33", "tool ok 'Bash: npm test' 2-30 ran 2.40", "wait answered 'Bash: npm test' (allowed) 3-30",
          "tool background 'Bash: npm run test:all' 31-32"},
         {.turns = 1, .toolCalls = 2, .waitingSeconds = 27}},
        {"answered questions read as answered, by the agent's question tool and by a tool server",
         {PROMPT,
          R"({"hook_event_name":"PreToolUse","tool_name":"AskUserQuestion","tool_use_id":"q1","tool_input":{}})",
          R"({"hook_event_name":"PermissionRequest","tool_name":"AskUserQuestion","tool_input":{}})",
          R"({"hook_event_name":"PostToolUse","tool_name":"AskUserQuestion","tool_use_id":"q1","tool_input":{}})",
          R"({"hook_event_name":"PreToolUse","tool_name":"mcp__db__query","tool_use_id":"m1","tool_input":{"sql":"select 1"}})",
          R"({"hook_event_name":"Notification","notification_type":"elicitation_dialog","message":"db asks for a schema"})",
          R"({"hook_event_name":"Notification","notification_type":"elicitation_complete"})",
          R"({"hook_event_name":"Elicitation","mcp_server_name":"db","message":"Which schema?"})",
          R"({"hook_event_name":"ElicitationResult","mcp_server_name":"db","action":"decline"})",
          R"({"hook_event_name":"PostToolUse","tool_name":"mcp__db__query","tool_use_id":"m1","tool_input":{"sql":"select 1"}})",
          STOP},
         {"turn finished 1-11", "tool ok 'AskUserQuestion' 2-4", "wait answered 'AskUserQuestion' 3-4",
          "tool ok 'mcp__db__query: select 1' 5-10", "wait answered 'mcp__db__query: select 1' 6-7",
          "wait declined 'mcp__db__query: select 1' (by you) 8-9"},
         {.turns = 1, .toolCalls = 2, .waitingSeconds = 3}},
        {"a manual compaction runs from PreCompact to PostCompact, a refused call never ran",
         {START, PROMPT,
          R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_use_id":"t3","tool_input":{"command":"rm -rf /"}})",
          R"({"hook_event_name":"PermissionDenied","tool_name":"Bash","tool_use_id":"t3","tool_input":{"command":"rm -rf /"},"reason":"destroys the disk"})",
          STOP, R"({"hook_event_name":"PreCompact","trigger":"manual"})",
          R"({"hook_event_name":"SessionStart","source":"compact"})",
          R"({"hook_event_name":"PostCompact","trigger":"manual","_at":20})",
          R"({"hook_event_name":"SessionEnd","reason":"other"})",
          R"({"hook_event_name":"SessionStart","source":"resume","model":"claude-sonnet-4-5"})"},
         {"session started 'startup' 1-1", "turn finished 2-5", "tool refused 'Bash: rm -rf /' (destroys the disk) 3-4",
          "compact ok 'manual' (claude-opus-4) 6-20", "session ended 'other' 21-21",
          "session resumed 'resume' (claude-sonnet-4-5) 22-22"},
         {.turns = 1, .toolCalls = 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Played played;
        played.play(c.inputs);
        EXPECT_EQ(played.described(), c.expected);
        const Played again = played.replayed();
        EXPECT_EQ(again.described(), c.expected);
        const auto* timeline = played.timeline().find(kSession);
        ASSERT_TRUE(timeline);
        EXPECT_EQ(timeline->counts(), c.counts);
        EXPECT_EQ(again.timeline().find(kSession)->counts(), c.counts);
    }
}

TEST(Timeline, ASubagentsCallsAndWaitsNameItsItem) {
    Played played;
    played.play({PROMPT, BASH_PRE,
                 R"({"hook_event_name":"PreToolUse","agent_id":"A","agent_type":"Explore","tool_name":"Grep","tool_use_id":"a1","tool_input":{"pattern":"TODO"}})",
                 R"({"hook_event_name":"PermissionRequest","agent_id":"A","tool_name":"Grep","tool_input":{"pattern":"TODO"}})",
                 R"({"hook_event_name":"PostToolUse","agent_id":"A","tool_name":"Grep","tool_use_id":"a1"})",
                 R"({"hook_event_name":"SubagentStop","agent_id":"A","agent_type":"Explore"})", BASH_POST, STOP});
    const Played replayed = played.replayed();
    for (const auto* timeline : {played.timeline().find(kSession), replayed.timeline().find(kSession)}) {
        ASSERT_NE(timeline, nullptr);
        std::map<std::string, std::uint64_t> agentOf;
        std::uint64_t subagent = 0;
        for (const auto& item : timeline->items()) {
            if (item.kind == TimelineKind::subagent) subagent = item.id;
            agentOf[std::string(toText(item.kind)) + " " + item.label] = item.agent;
        }
        ASSERT_NE(subagent, 0u);
        EXPECT_EQ(agentOf, (std::map<std::string, std::uint64_t>{{"turn ", 0},
                                                                 {"tool Bash: npm test", 0},
                                                                 {"subagent Explore", 0},
                                                                 {"tool Grep: TODO", subagent},
                                                                 {"wait Grep: TODO", subagent}}));
    }
    // The main agent's items leave it out of their JSON.
    const auto& items = played.timeline().find(kSession)->items();
    auto json = [&](std::string_view label) {
        return toJson(*std::find_if(items.begin(), items.end(), [&](const TimelineItem& i) { return i.label == label; }));
    };
    EXPECT_FALSE(json("Bash: npm test").contains("agent"));
    EXPECT_EQ(json("Grep: TODO")["agent"], 3);
}

TEST(Timeline, SummaryCountsTurnsCallsFailuresAndTimeWaitingOnTheUser) {
    Played played;
    played.play({PROMPT, BASH_PRE, BASH_FAIL, BASH_PRE, BASH_ASK,
                 R"({"hook_event_name":"Notification","notification_type":"permission_prompt","message":"Claude needs your permission to use Bash"})",
                 BASH_POST, STOP, PROMPT, BASH_PRE, BASH_ASK});
    auto summary = played.timeline().summary(kSession, played.board().sessions(), kNow + 20);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->label, "shop-api 7f3c2a9e");
    EXPECT_EQ(summary->cwd, "/home/dev/shop-api");
    EXPECT_EQ(summary->state, SessionState::blocked);
    EXPECT_EQ(summary->turns, 2);
    EXPECT_EQ(summary->toolCalls, 3);
    EXPECT_EQ(summary->failures, 1);
    // 5 to 7, and 11 until now (20): overlapping prompts count once.
    EXPECT_DOUBLE_EQ(summary->waitingSeconds, 2 + 9);
    EXPECT_DOUBLE_EQ(summary->firstSeen, kNow + 1);
    EXPECT_DOUBLE_EQ(summary->lastSeen, kNow + 11);

    Json json = timelineJson(*summary, *played.timeline().find(kSession), kNow + 9, kNow + 20);
    EXPECT_EQ(json["at"], "2026-01-05T10:00:20.000Z");
    EXPECT_EQ(json["session"]["waiting_seconds"], 11);
    // Since the second prompt: the turn it opened, its call and wait (still open).
    ASSERT_EQ(json["items"].size(), 3u);
    EXPECT_EQ(json["items"][0]["kind"], "turn");
    EXPECT_EQ(json["items"][0]["start"], "2026-01-05T10:00:09.000Z");
    EXPECT_FALSE(json["items"][0].contains("end"));
    EXPECT_EQ(json["items"][0]["outcome"], "open");
    EXPECT_EQ(json["items"][1]["tool"], "Bash");
}

TEST(Timeline, BoundsDropTheOldestFirstAndForgetWithTheBoard) {
    Played played({.keepFor = 86400, .maxItemsPerSession = 5, .maxItems = 8});
    // Each round is a turn with one call: two items.
    auto round = std::vector<std::string>{PROMPT, BASH_PRE, BASH_POST, STOP};
    played.play(round, "a");
    played.play(round, "a");
    played.play(round, "a");
    EXPECT_EQ(played.timeline().find("a")->items().size(), 5u);
    EXPECT_EQ(played.timeline().find("a")->items().front().id, 2u);
    played.play(round, "b");
    played.play(round, "b");
    EXPECT_EQ(played.timeline().itemCount(), 8u);
    EXPECT_EQ(played.timeline().find("a")->items().size(), 4u);  // the oldest of all went
    EXPECT_EQ(played.timeline().find("a")->counts().turns, 3);   // counts stay

    played.board().forget("a");
    played.timeline().keepOnly(played.board().sessions());
    EXPECT_EQ(played.timeline().find("a"), nullptr);
    EXPECT_EQ(played.timeline().itemCount(), 4u);

    // A day later: b's items have ended long ago and go with its next event; the list leaves b out.
    auto later = played.timeline().sessions(played.board().sessions(), kNow + 86400 + 30);
    EXPECT_TRUE(later.empty());
    HookEvent event{.sessionID = "b", .hookEventName = "UserPromptSubmit", .rx = kNow + 86400 + 40};
    played.timeline().applyHook(event, played.board().applyHook(event, kNow), kNow);
    EXPECT_EQ(played.timeline().itemCount(), 1u);
    ASSERT_EQ(played.timeline().sessions(played.board().sessions(), kNow + 86400 + 50).size(), 1u);
}

TEST(Timeline, PastTheCapInAllTheOldestOfEverySessionGoInOneBatch) {
    Played played({.maxItems = 640});
    auto round = std::vector<std::string>{PROMPT, BASH_PRE, BASH_POST, STOP};
    for (int turn = 0; turn < 40; ++turn) {
        for (int s = 0; s < 10; ++s) played.play(round, "s" + std::to_string(s));
    }
    // 800 items came, interleaved in time: each session lost its oldest, and the newest stay.
    EXPECT_LE(played.timeline().itemCount(), 640u);
    EXPECT_GE(played.timeline().itemCount(), 630u);
    double oldestFront = 1e300;
    double newestFront = 0;
    for (int s = 0; s < 10; ++s) {
        const auto& items = played.timeline().find("s" + std::to_string(s))->items();
        EXPECT_GT(items.front().id, 1u);
        oldestFront = std::min(oldestFront, items.front().start);
        newestFront = std::max(newestFront, items.front().start);
    }
    // A round of all ten sessions takes 40 s: no session keeps a round more than another.
    EXPECT_LT(newestFront - oldestFront, 41.0);
}

TEST(Timeline, KeepsNoPromptOrOutputOnlyTheTilesSubjectAndTheErrorsFirstLine) {
    Played played;
    played.play({R"({"hook_event_name":"UserPromptSubmit","prompt":"my secret plan"})",
                 R"({"hook_event_name":"PreToolUse","tool_name":"Write","tool_use_id":"w","tool_input":{"file_path":"/home/dev/shop-api/x.ts","content":"SECRET CONTENT"}})",
                 R"({"hook_event_name":"PostToolUseFailure","tool_name":"Write","tool_use_id":"w","error":"denied\nSECRET DETAIL","tool_response":{"stdout":"SECRET OUTPUT"}})"});
    auto summary = played.timeline().summary(kSession, played.board().sessions(), kNow + 5);
    std::string text = compactJson(timelineJson(*summary, *played.timeline().find(kSession), std::nullopt, kNow + 5));
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_NE(text.find("Write: x.ts"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("detail":"denied")"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvane
