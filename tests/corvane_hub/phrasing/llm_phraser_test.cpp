#include "corvane_hub/phrasing/llm_phraser.h"

#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include "core/assessment/llm_verdict_layer.h"
#include "core/records/phrased_verdict.h"
#include "core/text/json_values.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/test_certificates.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

const char* kModels = R"({"object":"list","data":[{"id":"small-instruct","object":"model"},{"id":"other"}]})";

// Watch, two working and one blocked, the blocked session flagged.
PhrasingRequest situation() {
    return PhrasingRequest{
        .status = OverallStatus::watch,
        .candidates = {{"s1", "payments-api", Candidate::Reason::blocked, OverallStatus::watch, {"waiting 32s"}}},
        .totals = Totals{.working = 2, .blocked = 1},
        .maxFeatured = 3,
    };
}

const char* kValidAnswer =
    R"({"overallStatus":"watch","headline":"payments-api is waiting on you.","subhead":"2 others are working.",
        "featured":[{"id":"s1","caption":"waiting 32s to deploy"}]})";

std::string bodyOf(const std::string& request) { return ScriptedHttpServer::bodyOf(request); }
std::string chatReply(const std::string& content) { return ScriptedHttpServer::chatReply(content); }

class LLMPhraserTest : public ::testing::Test {
protected:
    LLMPhraserTest() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
    ~LLMPhraserTest() override {
        work_.reset();
        thread_.join();
    }

    LocalModelSettings settings(std::string model = "", std::string key = "") const {
        return LocalModelSettings::fromEnvironment(server_.url(), std::move(model), std::move(key));
    }

    PhrasingOutcome outcome(LLMPhraser& phraser, PhrasingRequest request = situation()) {
        auto promise = std::make_shared<std::promise<PhrasingOutcome>>();
        auto result = promise->get_future();
        phraser.phrase(std::move(request), [promise](PhrasingOutcome o) { promise->set_value(std::move(o)); });
        return result.get();
    }
    std::optional<Verdict> phrase(LLMPhraser& phraser) { return outcome(phraser).verdict; }

    ScriptedHttpServer server_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

TEST_F(LLMPhraserTest, SendsInstructionsPromptAndSchemaAndAdoptsAValidAnswer) {
    server_.script("/v1/models", {200, kModels});
    server_.script("/v1/chat/completions", {200, chatReply(kValidAnswer)});
    LLMPhraser phraser(io_, settings());

    auto verdict = phrase(phraser);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->source, Verdict::Source::llm);
    EXPECT_EQ(verdict->headline, "payments-api is waiting on you.");
    EXPECT_EQ(verdict->featured, (std::vector<Verdict::Featured>{{"s1", "waiting 32s to deploy", OverallStatus::watch}}));
    EXPECT_GT(verdict->generatedAt, 1.7e9);

    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("GET /v1/models HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(requests[1].rfind("POST /v1/chat/completions HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(requests[1].find("Authorization"), std::string::npos) << "no key, no header";

    auto body = parseJson(bodyOf(requests[1]));
    ASSERT_TRUE(body);
    // Exactly these three: no temperature, token limit or other sampling option.
    EXPECT_EQ(body->size(), 3u);
    EXPECT_EQ((*body)["model"], "small-instruct") << "the first model listed";
    const Json& messages = (*body)["messages"];
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], (Json{{"role", "system"}, {"content", LLMVerdictLayer::instructions}}));
    const auto s = situation();
    EXPECT_EQ(messages[1], (Json{{"role", "user"},
                                 {"content", LLMVerdictLayer::prompt(s.status, s.candidates, s.totals, 3)}}));
    const Json& format = (*body)["response_format"];
    EXPECT_EQ(format["type"], "json_schema");
    EXPECT_EQ(format["json_schema"]["name"], "PhrasedVerdict");
    EXPECT_EQ(format["json_schema"]["schema"], Json::parse(phrasedVerdictSchema().dump()));
    // Fields go out in the records' order, so the model writes the status first.
    const std::string raw = bodyOf(requests[1]);
    EXPECT_LT(raw.find("\"overallStatus\":{"), raw.find("\"headline\":{"));
    EXPECT_LT(raw.find("\"headline\":{"), raw.find("\"featured\":{"));
}

TEST_F(LLMPhraserTest, UsesTheConfiguredModelAndSendsTheKeyAsABearerToken) {
    server_.script("/v1/models", {200, kModels});
    server_.script("/v1/chat/completions", {200, chatReply(kValidAnswer)});
    LLMPhraser phraser(io_, settings("other", "sk-local-123"));
    ASSERT_TRUE(phrase(phraser));
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("\r\nAuthorization: Bearer sk-local-123\r\n"), std::string::npos);
    EXPECT_NE(requests[1].find("\r\nAuthorization: Bearer sk-local-123\r\n"), std::string::npos);
    EXPECT_EQ(parseJson(bodyOf(requests[1])).value()["model"], "other");
}

TEST_F(LLMPhraserTest, AnythingButAValidAnswerIsNothing) {
    struct Case {
        const char* name;
        ScriptedHttpServer::Reply models;
        ScriptedHttpServer::Reply chat;
        std::string model;
        std::size_t requests;  // how far the phrasing got
        std::string failure;   // what the outcome says, after the server's URL
    } cases[] = {
        {"models not found", {404, "{}"}, {200, chatReply(kValidAnswer)}, "", 1, "no model answers at URL"},
        {"no model listed", {200, R"({"object":"list","data":[]})"}, {200, chatReply(kValidAnswer)}, "", 1,
         "no model answers at URL"},
        {"models not JSON", {200, "<html>"}, {200, chatReply(kValidAnswer)}, "", 1, "no model answers at URL"},
        {"configured model not listed", {200, kModels}, {200, chatReply(kValidAnswer)}, "big-model", 1,
         "no model answers at URL (or it does not list big-model)"},
        {"server error", {200, kModels}, {500, R"({"error":"out of memory"})"}, "", 2,
         "the call to model small-instruct failed or timed out"},
        {"no choices", {200, kModels}, {200, R"({"choices":[]})"}, "", 2,
         "the call to model small-instruct failed or timed out"},
        {"content not JSON", {200, kModels}, {200, chatReply("The fleet is fine.")}, "", 2,
         "model small-instruct answered with something that is not JSON"},
        {"content of another shape", {200, kModels}, {200, chatReply(R"({"status":"watch","text":"hi"})")}, "", 2,
         "model small-instruct answered in another shape than the verdict's"},
        {"status with a capital",
         {200, kModels},
         {200, chatReply(R"({"overallStatus":"Watch","headline":"payments-api is waiting.","featured":[]})")}, "", 2,
         "verdict of model small-instruct refused: the status was not echoed exactly (expected \"watch\")"},
        {"a number that is not allowed",
         {200, kModels},
         {200, chatReply(R"({"overallStatus":"watch","headline":"7 sessions need you.","featured":[]})")}, "", 2,
         "verdict of model small-instruct refused: the headline or subhead uses 7, which the facts do not give"},
        {"an unknown id",
         {200, kModels},
         {200, chatReply(R"({"overallStatus":"watch","headline":"One waits.","featured":[{"id":"s7","caption":"x"}]})")},
         "", 2, "verdict of model small-instruct refused: features an id that was not flagged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;
        server.script("/v1/models", c.models);
        server.script("/v1/chat/completions", c.chat);
        LLMPhraser phraser(io_, LocalModelSettings::fromEnvironment(server.url(), c.model, ""));
        PhrasingOutcome result = outcome(phraser);
        EXPECT_FALSE(result.verdict);
        std::string failure = c.failure;
        if (auto at = failure.find("URL"); at != std::string::npos) failure.replace(at, 3, server.url());
        EXPECT_EQ(result.failure, failure);
        EXPECT_EQ(server.requests().size(), c.requests);
    }
}

TEST_F(LLMPhraserTest, ASlowModelListMeansUnavailable) {
    server_.script("/v1/models", {200, kModels, 600ms});
    server_.script("/v1/chat/completions", {200, chatReply(kValidAnswer)});
    LLMPhraser phraser(io_, settings(), PhrasingBounds{.availability = 200ms, .call = 5s});
    EXPECT_FALSE(phrase(phraser));
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_FALSE(LLMPhraser::modelAvailable(settings(), PhrasingBounds{.availability = 200ms}));
    EXPECT_EQ(LLMPhraser::availableModel(settings(), PhrasingBounds{.availability = 3s}), "small-instruct");
}

TEST_F(LLMPhraserTest, AServerThatNeverAnswersCountsAsNothingAtTheBound) {
    server_.script("/v1/models", {200, kModels});
    server_.script("/v1/chat/completions", {.never = true});
    LLMPhraser phraser(io_, settings(), PhrasingBounds{.availability = 1s, .call = 300ms});
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(phrase(phraser));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(LLMPhraserTest, StopEndsACallInProgressAndEveryLaterOne) {
    server_.script("/v1/models", {200, kModels});
    server_.script("/v1/chat/completions", {.never = true});
    LLMPhraser phraser(io_, settings());
    auto promise = std::make_shared<std::promise<PhrasingOutcome>>();
    auto result = promise->get_future();
    phraser.phrase(situation(), [promise](PhrasingOutcome o) { promise->set_value(std::move(o)); });
    while (server_.requests().size() < 2) std::this_thread::sleep_for(10ms);

    phraser.stop();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    // A stop is no model failure: nothing to report.
    EXPECT_EQ(result.get(), PhrasingOutcome{});
    EXPECT_EQ(outcome(phraser), PhrasingOutcome{});
    EXPECT_EQ(server_.requests().size(), 2u) << "nothing is sent once stopped";
}

TEST(LLMPhraserAvailability, NoServerOrNoPlainHttpMeansUnavailable) {
    unsigned short closedPort = 0;
    {
        ScriptedHttpServer gone;
        closedPort = gone.port();
    }
    for (std::string url : {"http://127.0.0.1:" + std::to_string(closedPort) + "/v1", std::string("https://127.0.0.1/v1"),
                            std::string("not a url")}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(LLMPhraser::modelAvailable(LocalModelSettings::fromEnvironment(url, "", "")));
    }
    // A URL the client refuses is not repeated: it may hold user info.
    EXPECT_EQ(LLMPhraser::unavailableFailure(LocalModelSettings::fromEnvironment("http://u:secret@host/v1", "", "")),
              "no model: CC_LLM_URL is not an http:// or https:// URL");
}

TEST(LLMPhraserHttps, AModelServerOverHttpsIsReachedThroughItsTrustedAuthority) {
    TestCertificates certificates;
    ASSERT_TRUE(certificates.made()) << "the openssl command failed";
    ScriptedHttpServer server(ScriptedHttpServer::Tls{certificates.certificate(), certificates.privateKey()});
    server.script("/v1/models", {200, kModels});
    auto settings = LocalModelSettings::fromEnvironment(server.url(), "", "");
    ASSERT_EQ(settings.url.rfind("https://", 0), 0u);
    {
        ScopedVariable trust("SSL_CERT_FILE", certificates.authority());
        EXPECT_EQ(LLMPhraser::availableModel(settings, PhrasingBounds{.availability = 3s}), "small-instruct");
    }
    ScopedVariable noTrust("SSL_CERT_FILE", "/nonexistent/ca.pem");
    EXPECT_FALSE(LLMPhraser::modelAvailable(settings, PhrasingBounds{.availability = 3s}))
        << "a server whose certificate does not verify is no model";
}

TEST(LocalModelSettings, AnEmptyUrlMeansTheDefault) {
    EXPECT_EQ(LocalModelSettings::fromEnvironment("", "", "").url, "http://127.0.0.1:11434/v1");
}

}  // namespace
}  // namespace corvane
