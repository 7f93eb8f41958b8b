// The verdict phrased by a local model, end to end: the real binary against a
// scripted model server on loopback, watched through a real screen.
#include <functional>
#include <regex>
#include <thread>

#include "tests/end_to_end/running_hub.h"
#include "tests/support/scripted_http_server.h"

namespace corvane::test {
namespace {

using Reply = ScriptedHttpServer::Reply;

const char* kModels = R"({"object":"list","data":[{"id":"small-instruct"}]})";

// The user message (the prompt) of a chat request, or "".
std::string promptOf(const std::string& request) {
    auto body = parseJson(ScriptedHttpServer::bodyOf(request));
    if (!body || !body->contains("messages")) return "";
    return (*body)["messages"][1]["content"].get<std::string>();
}

std::string statusIn(const std::string& prompt) {
    std::smatch match;
    return std::regex_search(prompt, match, std::regex("Fleet status: (\\w+)")) ? match[1].str() : "";
}

std::string workingIn(const std::string& prompt) {
    std::smatch match;
    return std::regex_search(prompt, match, std::regex("Sessions: (\\d+) working")) ? match[1].str() : "";
}

// A model that answers well: echoes the status and uses only the working count.
Reply calmAnswer(const std::string& request) {
    const std::string prompt = promptOf(request);
    Json answer = {{"overallStatus", statusIn(prompt)},
                   {"headline", "Calm: " + workingIn(prompt) + " working."},
                   {"featured", Json::array()}};
    return {200, ScriptedHttpServer::chatReply(answer.dump())};
}

class PhrasingEndToEnd : public RunningHub {
protected:
    void SetUp() override { model_.script("/v1/models", {200, kModels}); }

    void startWithModel(std::map<std::string, std::string> environment = {}) {
        environment.emplace("CC_LLM_URL", model_.url());
        start(std::move(environment));
    }

    void hook(const std::string& session, const std::string& event = "UserPromptSubmit") {
        ASSERT_EQ(post("/webhooks/claude", R"({"session_id":")" + session + R"(","hook_event_name":")" + event +
                                               R"(","cwd":"/work/)" + session + R"("})")
                      .status,
                  200);
    }

    std::vector<std::string> chatPrompts() const {
        std::vector<std::string> prompts;
        for (const auto& request : model_.requests()) {
            if (request.rfind("POST /v1/chat/completions ", 0) == 0) prompts.push_back(promptOf(request));
        }
        return prompts;
    }

    // Waits until the model was asked to phrase a board with `working` sessions at work.
    bool waitForPromptWith(const std::string& working, std::chrono::milliseconds timeout = 10s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& prompt : chatPrompts()) {
                if (workingIn(prompt) == working) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Reads frames until a verdict matches; every verdict read goes into `seen`.
    static std::optional<Json> awaitVerdict(TestWebSocket& screen, const std::function<bool(const Json&)>& match,
                                            std::vector<Json>& seen, std::chrono::milliseconds timeout = 10s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto frame = screen.readFrame(std::max(left, 1ms));
            if (!frame) return std::nullopt;
            Json verdict = parseJson(frame->payload).value_or(Json())["verdict"];
            seen.push_back(verdict);
            if (match(verdict)) return verdict;
        }
        return std::nullopt;
    }

    static bool isLLM(const Json& verdict) { return verdict.value("source", "") == "llm"; }

    Json settingsFile() const { return parseJson(readFile(folder() / "config.json")).value_or(Json()); }

    ScriptedHttpServer model_;
};

TEST_F(PhrasingEndToEnd, AValidAnswerReachesTheScreensAsTheLLMVerdict) {
    model_.respond("/v1/chat/completions", calmAnswer);
    startWithModel();  // nothing stored: the model's availability switches phrasing on
    TestWebSocket screen(port_);
    ASSERT_TRUE(screen.accepted());
    hook("s1");

    std::vector<Json> seen;
    auto verdict = awaitVerdict(
        screen, [](const Json& v) { return isLLM(v) && v["headline"] == "Calm: 1 working."; }, seen);
    ASSERT_TRUE(verdict) << hub_->standardError();
    EXPECT_EQ((*verdict)["overallStatus"], "healthy");
    EXPECT_EQ((*verdict)["nominalCount"], 1);
    EXPECT_TRUE((*verdict)["featured"].empty());
    // A screen that connects now sees it too: the builder keeps it while the situation holds.
    EXPECT_EQ(firstSnapshot()["verdict"]["headline"], "Calm: 1 working.");
    EXPECT_FALSE(settingsFile().contains("llmVerdict")) << "the default is not written back";
    EXPECT_NE(hub_->standardError().find(" info  phrasing: on, with model small-instruct at " + model_.url()),
              std::string::npos)
        << hub_->standardError();
}

TEST_F(PhrasingEndToEnd, AnswersThatFailValidationLeaveTheTemplateVerdict) {
    auto answer = [](std::string status, std::string headline, Json featured = Json::array()) {
        return [=](const std::string& request) {
            std::string s = status.empty() ? statusIn(promptOf(request)) : status;
            Json a = {{"overallStatus", s}, {"headline", headline}, {"featured", featured}};
            return Reply{200, ScriptedHttpServer::chatReply(a.dump())};
        };
    };
    struct Case {
        const char* name;
        ScriptedHttpServer::Responder chat;
        const char* logged;  // the warning, with the rule the answer broke
    } cases[] = {
        {"wrong status case", answer("Healthy", "All calm."),
         "refused: the status was not echoed exactly (expected \"healthy\")"},
        {"a number that is not allowed", answer("", "Calm: 7 working."),
         "refused: the headline or subhead uses 7, which the facts do not give"},
        {"an unknown id", answer("", "All calm.", Json::array({{{"id", "ghost"}, {"caption", "haunting"}}})),
         "refused: features an id that was not flagged"},
        {"a server error", [](const std::string&) { return Reply{500, R"({"error":"model crashed"})"}; },
         "failed or timed out"},
        {"content that is no verdict", [](const std::string&) { return Reply{200, ScriptedHttpServer::chatReply("Fine!")}; },
         "answered with something that is not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model_.respond("/v1/chat/completions", c.chat);
        startWithModel();
        {
            TestWebSocket screen(port_);
            ASSERT_TRUE(screen.accepted());
            hook("s1");
            ASSERT_TRUE(waitForPromptWith("1"));
            std::vector<Json> seen;
            // Give the hub ample time to take the answer in; it must not show it.
            EXPECT_FALSE(awaitVerdict(screen, isLLM, seen, 1500ms));
        }
        Json verdict = firstSnapshot()["verdict"];
        EXPECT_EQ(verdict["source"], "template");
        EXPECT_EQ(verdict["headline"].get<std::string>().find("Calm"), std::string::npos);
        ASSERT_EQ(stop(), 0);
        std::string log = hub_->standardError();
        auto warning = log.find(" warn  phrasing: ");
        ASSERT_NE(warning, std::string::npos) << log;
        EXPECT_NE(log.find(c.logged, warning), std::string::npos) << log;
        EXPECT_EQ(log.find(" warn  phrasing: ", warning + 1), std::string::npos) << "once per streak: " << log;
    }
}

TEST_F(PhrasingEndToEnd, AnAnswerForASituationThatMovedOnIsNeverShown) {
    model_.respond("/v1/chat/completions", [](const std::string& request) {
        Reply reply = calmAnswer(request);
        reply.delay = 700ms;
        return reply;
    });
    startWithModel();
    TestWebSocket screen(port_);
    ASSERT_TRUE(screen.accepted());
    hook("s1");
    ASSERT_TRUE(waitForPromptWith("1"));
    hook("s2");  // the situation moves on while the model thinks

    std::vector<Json> seen;
    auto verdict = awaitVerdict(
        screen, [](const Json& v) { return isLLM(v) && v["headline"] == "Calm: 2 working."; }, seen);
    ASSERT_TRUE(verdict);
    for (const auto& v : seen) EXPECT_NE(v["headline"], "Calm: 1 working.");
}

TEST_F(PhrasingEndToEnd, AModelThatNeverAnswersHoldsNothingUp) {
    model_.script("/v1/chat/completions", {.never = true});
    startWithModel();
    {
        TestWebSocket screen(port_);
        ASSERT_TRUE(screen.accepted());
        hook("s1");
        ASSERT_TRUE(waitForPromptWith("1"));

        // The hub keeps serving while the call hangs.
        hook("s2");
        std::vector<Json> seen;
        EXPECT_TRUE(awaitVerdict(screen, [](const Json& v) { return v["nominalCount"] == 2; }, seen));
        EXPECT_EQ(get("/healthz").status, 200);
    }

    // And a stop does not wait for the model's bound.
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(stop(SIGTERM), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
}

TEST_F(PhrasingEndToEnd, CCLLMOfOneSwitchesPhrasingOnAndStoresIt) {
    model_.respond("/v1/chat/completions", calmAnswer);
    writeFile(folder() / "config.json", R"({"llmVerdict":"off"})");
    startWithModel({{"CC_LLM", "1"}});
    std::vector<Json> seen;
    {
        TestWebSocket screen(port_);
        ASSERT_TRUE(screen.accepted());
        hook("s1");
        EXPECT_TRUE(awaitVerdict(screen, isLLM, seen));
        EXPECT_EQ(settingsFile()["llmVerdict"], "on");
    }

    // Later starts keep it on without the variable.
    ASSERT_EQ(stop(), 0);
    startWithModel();
    TestWebSocket again(port_);
    ASSERT_TRUE(again.accepted());
    hook("s2");
    seen.clear();
    EXPECT_TRUE(awaitVerdict(again, [](const Json& v) { return isLLM(v) && v["headline"] == "Calm: 2 working."; }, seen));
}

TEST_F(PhrasingEndToEnd, OtherCCLLMValuesAndAStoredOffPhraseNothing) {
    model_.respond("/v1/chat/completions", calmAnswer);
    writeFile(folder() / "config.json", R"({"llmVerdict":"off"})");
    for (const char* value : {"true", "yes", "01", ""}) {
        SCOPED_TRACE(value);
        startWithModel({{"CC_LLM", value}});
        hook("s1");
        hook("s2");
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(model_.requests().empty()) << "a stored choice needs no availability query either";
        EXPECT_EQ(settingsFile()["llmVerdict"], "off");
        ASSERT_EQ(stop(), 0);
    }
}

TEST_F(PhrasingEndToEnd, WithNoStoredChoiceAnUnavailableModelLeavesPhrasingOff) {
    model_.script("/v1/models", {200, R"({"object":"list","data":[]})"});
    model_.respond("/v1/chat/completions", calmAnswer);
    startWithModel();
    hook("s1");
    hook("s2");
    std::this_thread::sleep_for(300ms);
    auto requests = model_.requests();
    ASSERT_EQ(requests.size(), 1u) << "only start-up's availability query";
    EXPECT_EQ(requests[0].rfind("GET /v1/models ", 0), 0u);
}

}  // namespace
}  // namespace corvane::test
