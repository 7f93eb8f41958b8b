#include "core/prompts/held_prompt.h"

#include <gtest/gtest.h>

#include "core/prompts/held_prompts.h"

namespace corvane {
namespace {

const Json kBashBody = {
    {"session_id", "s1"},
    {"hook_event_name", "PermissionRequest"},
    {"cwd", "/home/dev/payments"},
    {"tool_name", "Bash"},
    {"tool_input", {{"command", "curl -H 'Authorization: Bearer sk-live-abcdefghijklmnop' https://api.example.com/"
                                "charges && " + std::string(400, 'x')},
                    {"description", "Charge"}}},
    {"permission_suggestions",
     {{{"type", "addRules"},
       {"rules", {{{"toolName", "Bash"}, {"ruleContent", "curl:*"}}}},
       {"behavior", "allow"},
       {"destination", "localSettings"}}}}};

const Json kQuestionBody = {
    {"session_id", "s1"},
    {"hook_event_name", "PermissionRequest"},
    {"tool_name", "AskUserQuestion"},
    {"tool_input",
     {{"questions",
       {{{"question", "Which database?"},
         {"header", "Database"},
         {"multiSelect", false},
         {"options", {{{"label", "Postgres"}, {"description", "the usual"}}, {{"label", "SQLite"}}}}},
        {{"question", "Which checks?"},
         {"header", "Checks"},
         {"multiSelect", true},
         {"options", {{{"label", "lint"}}, {{"label", "tests"}}}}}}}}}};

HookEvent eventOf(Json body) { return *hookEventFromJson(body); }

HeldPrompt promptOf(const Json& fullBody) {
    Json slim = fullBody;
    if (slim["tool_name"] == "Bash") slim["tool_input"] = {{"command", "curl …"}};
    return *heldPromptOf(eventOf(slim), promptDetailsOf(fullBody));
}

TEST(HeldPrompt, ShowsTheWholeCommandWithItsSecretsHiddenAndWhatASessionAllowWouldAllow) {
    HeldPrompt prompt = promptOf(kBashBody);
    EXPECT_EQ(prompt.toolName, "Bash");
    EXPECT_EQ(prompt.cwd, "/home/dev/payments");
    EXPECT_EQ(prompt.subject.find("sk-live-abcdefghijklmnop"), std::string::npos) << prompt.subject;
    EXPECT_NE(prompt.subject.find("https://api.example.com/charges && xxx"), std::string::npos) << prompt.subject;
    EXPECT_GT(prompt.subject.size(), 400u) << "not cut to a tile's length";
    EXPECT_EQ(prompt.suggestions, std::vector<std::string>{"Bash(curl:*)"});
    EXPECT_TRUE(prompt.questions.empty());

    HeldPrompt question = promptOf(kQuestionBody);
    ASSERT_EQ(question.questions.size(), 2u);
    EXPECT_EQ(question.questions[0].question, "Which database?");
    EXPECT_EQ(question.questions[0].options, (std::vector<std::string>{"Postgres", "SQLite"}));
    EXPECT_TRUE(question.questions[1].multiSelect);

    EXPECT_FALSE(heldPromptOf(eventOf({{"session_id", "s1"}, {"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}}),
                              Json::object()));
    EXPECT_FALSE(heldPromptOf(eventOf({{"hook_event_name", "PermissionRequest"}, {"tool_name", "Bash"}}), Json::object()));
}

TEST(HeldPrompt, AnAnswerMustFitWhatWasAsked) {
    const HeldPrompt bash = promptOf(kBashBody);
    HeldPrompt bare = bash;
    bare.suggestions.clear();
    const HeldPrompt question = promptOf(kQuestionBody);
    auto answer = [](std::map<std::string, std::string> answers) {
        return PromptAnswer{.choice = PromptChoice::answer, .answers = std::move(answers)};
    };
    struct Case {
        const char* name;
        const HeldPrompt& prompt;
        PromptAnswer answer;
        bool fits;
    } cases[] = {
        {"allow", bash, {.choice = PromptChoice::allow}, true},
        {"deny", bare, {.choice = PromptChoice::deny}, true},
        {"for the session, offered", bash, {.choice = PromptChoice::allowForSession}, true},
        {"for the session, not offered", bare, {.choice = PromptChoice::allowForSession}, false},
        {"an option", question, answer({{"Which database?", "SQLite"}}), true},
        {"several options", question, answer({{"Which checks?", "lint, tests"}}), true},
        {"several where one is asked", question, answer({{"Which database?", "Postgres, SQLite"}}), false},
        {"no option", question, answer({{"Which database?", "Oracle"}}), false},
        {"no such question", question, answer({{"Which colour?", "SQLite"}}), false},
        {"nothing", question, answer({}), false},
        {"answers to a command", bash, answer({{"Which database?", "SQLite"}}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(!answerMisfit(c.prompt, c.answer), c.fits) << c.name;
}

TEST(HeldPrompt, ReadsADevicesAnswer) {
    EXPECT_EQ(promptAnswerFromJson({{"choice", "deny"}, {"reason", "not on prod"}}),
              (PromptAnswer{.choice = PromptChoice::deny, .reason = "not on prod"}));
    EXPECT_EQ(promptAnswerFromJson({{"choice", "answer"}, {"answers", {{"Which database?", "SQLite"}}}})->answers,
              (std::map<std::string, std::string>{{"Which database?", "SQLite"}}));
    for (const Json& unreadable : {Json{{"choice", "yes"}}, Json{{"choice", "answer"}}, Json::array(),
                                   Json{{"choice", "answer"}, {"answers", {{"q", 1}}}}}) {
        EXPECT_FALSE(promptAnswerFromJson(unreadable)) << unreadable.dump();
    }
}

TEST(HeldPrompt, OnlyAPersonsAnswerBecomesADecision) {
    for (PromptEndKind kind : {PromptEndKind::answeredLocally, PromptEndKind::expired, PromptEndKind::sessionEnded,
                               PromptEndKind::released}) {
        Json reply = promptReplyJson(PromptEnd{.kind = kind, .answer = PromptAnswer{.choice = PromptChoice::allow}});
        EXPECT_EQ(reply, (Json{{"decision", "none"}}));
        EXPECT_FALSE(permissionHookOutput(kBashBody, reply));
    }
    EXPECT_FALSE(permissionHookOutput(kBashBody, promptReplyJson(PromptEnd{.kind = PromptEndKind::answered})));
    EXPECT_FALSE(permissionHookOutput(kBashBody, Json{{"decision", "maybe"}}));
}

TEST(HeldPrompt, TheHookOutputCarriesThePersonsDecision) {
    auto output = [](const Json& body, PromptAnswer answer) {
        auto text = permissionHookOutput(body, promptReplyJson({.kind = PromptEndKind::answered, .answer = answer}));
        return text ? parseJson(*text).value_or(Json()) : Json();
    };
    auto decision = [](const Json& out) { return out["hookSpecificOutput"]["decision"]; };

    Json allowed = output(kBashBody, {.choice = PromptChoice::allow});
    EXPECT_EQ(allowed["hookSpecificOutput"]["hookEventName"], "PermissionRequest");
    EXPECT_EQ(decision(allowed), (Json{{"behavior", "allow"}}));

    EXPECT_EQ(decision(output(kBashBody, {.choice = PromptChoice::deny, .reason = "not on prod"})),
              (Json{{"behavior", "deny"}, {"message", "Denied from the hub: not on prod"}, {"interrupt", false}}));
    EXPECT_EQ(decision(output(kBashBody, {.choice = PromptChoice::deny}))["message"], "Denied from the hub");

    Json forSession = decision(output(kBashBody, {.choice = PromptChoice::allowForSession}));
    Json echoed = kBashBody["permission_suggestions"][0];
    echoed["destination"] = "session";
    EXPECT_EQ(forSession["updatedPermissions"], Json::array({echoed}));
    Json noSuggestion = kBashBody;
    noSuggestion.erase("permission_suggestions");
    EXPECT_EQ(output(noSuggestion, {.choice = PromptChoice::allowForSession}), Json())
        << "no allow beyond what the person saw";

    Json answered = decision(output(kQuestionBody, {.choice = PromptChoice::answer,
                                                    .answers = {{"Which database?", "SQLite"}}}));
    EXPECT_EQ(answered["behavior"], "allow");
    EXPECT_EQ(answered["updatedInput"]["questions"], kQuestionBody["tool_input"]["questions"]);
    EXPECT_EQ(answered["updatedInput"]["answers"], (Json{{"Which database?", "SQLite"}}));
}

TEST(HeldPrompt, EndsWithItsCallsResultItsTurnOrItsSession) {
    HeldPrompt prompt = promptOf(kBashBody);
    HeldPrompt subagents = prompt;
    subagents.agentID = "a1";
    const Json call = {{"command", "curl …"}};
    auto event = [&](const char* name, Json more = Json::object()) {
        Json body = {{"session_id", "s1"}, {"hook_event_name", name}};
        body.update(more);
        return eventOf(body);
    };
    struct Case {
        const char* name;
        const HeldPrompt& prompt;
        HookEvent event;
        std::optional<PromptEndKind> end;
    } cases[] = {
        {"its result", prompt, event("PostToolUse", {{"tool_name", "Bash"}, {"tool_input", call}}),
         PromptEndKind::answeredLocally},
        {"its failure", prompt, event("PostToolUseFailure", {{"tool_name", "Bash"}, {"tool_input", call}}),
         PromptEndKind::answeredLocally},
        {"another call's result", prompt,
         event("PostToolUse", {{"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}}}), std::nullopt},
        {"the turn's stop", prompt, event("Stop"), PromptEndKind::answeredLocally},
        {"a new prompt", prompt, event("UserPromptSubmit"), PromptEndKind::answeredLocally},
        {"the session's end", prompt, event("SessionEnd"), PromptEndKind::sessionEnded},
        {"the main turn's stop, for a subagent's prompt", subagents, event("Stop"), std::nullopt},
        {"a subagent's call result", subagents,
         event("PostToolUse", {{"tool_name", "Bash"}, {"tool_input", call}, {"agent_id", "a1"}}),
         PromptEndKind::answeredLocally},
        {"another session", prompt, eventOf({{"session_id", "s2"}, {"hook_event_name", "SessionEnd"}}), std::nullopt},
        {"a notification", prompt, event("Notification", {{"notification_type", "permission_prompt"}}), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(endTold(c.prompt, c.event), c.end) << c.name;

    AgentEvent atTheTerminal{.kind = AgentEventKind::toolDecision, .sessionID = "s1", .toolName = "Bash",
                             .decision = "accept", .decisionSource = "user_temporary"};
    EXPECT_TRUE(decisionTold(prompt, atTheTerminal));
    AgentEvent fromTheHub = atTheTerminal;
    fromTheHub.decisionSource = "hub:Pixel";
    EXPECT_FALSE(decisionTold(prompt, fromTheHub)) << "the hub's own answer";
}

TEST(HeldPrompts, EachEndsOnceInTheOrderItsTimeRunsOut) {
    HeldPrompts held;
    auto prompt = [](const char* id, double expires) {
        return HeldPrompt{.id = id, .sessionID = "s1", .toolName = "Bash", .heldAt = 0, .expiresAt = expires};
    };
    held.hold(prompt("b", 20));
    held.hold(prompt("a", 10));
    held.hold(prompt("c", 30));
    EXPECT_EQ(held.nextExpiry(), 10);
    auto expired = held.expiredAt(20);
    ASSERT_EQ(expired.size(), 2u);
    EXPECT_EQ(expired[0].prompt.id, "a");
    EXPECT_EQ(expired[1].prompt.id, "b");
    EXPECT_EQ(expired[0].kind, PromptEndKind::expired);
    EXPECT_TRUE(held.take("c"));
    EXPECT_FALSE(held.take("c")) << "taken once";
    EXPECT_FALSE(held.nextExpiry());
}

}  // namespace
}  // namespace corvane
