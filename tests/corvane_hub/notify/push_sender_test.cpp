// Pushes: the two request shapes, and the sender's queue, retries and drops
// against a scripted receiver on loopback.
#include "corvane_hub/notify/push_sender.h"

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include "core/text/json_values.h"
#include "tests/support/scripted_http_server.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

const Moment kNeedsYou{.kind = Moment::Kind::needsYou,
                       .title = "api 7f3c2a9e needs you",
                       .message = "Bash: npm test",
                       .status = OverallStatus::watch,
                       .session = "7f3c2a9e"};
const Moment kAllClear{.kind = Moment::Kind::fleet,
                       .title = "All clear",
                       .message = "All quiet.",
                       .status = OverallStatus::healthy};

PushTarget target(PushFormat format, std::map<std::string, std::string> headers = {}) {
    return {.url = *HttpUrl::parse("https://push.example.com/corvane"),
            .format = format,
            .headers = std::move(headers),
            .boardUrl = "http://192.168.1.20:8787/classic"};
}

std::map<std::string, std::string> headersOf(const HttpCall& call) {
    return {call.headers.begin(), call.headers.end()};
}

TEST(PushCall, JsonCarriesEveryFieldAndTheSessionOnlyForNeedsYou) {
    HttpCall call = pushCall(kNeedsYou, target(PushFormat::json, {{"Authorization", "Bearer s3cret"}}));
    EXPECT_EQ(call.method, "POST");
    EXPECT_EQ(call.target, "/corvane");
    EXPECT_EQ(headersOf(call), (std::map<std::string, std::string>{{"Authorization", "Bearer s3cret"},
                                                                    {"Content-Type", "application/json"}}));
    EXPECT_EQ(parseJson(call.body), Json({{"title", "api 7f3c2a9e needs you"},
                                          {"message", "Bash: npm test"},
                                          {"status", "watch"},
                                          {"session", "7f3c2a9e"},
                                          {"url", "http://192.168.1.20:8787/classic#session=7f3c2a9e"}}));
    EXPECT_EQ(parseJson(pushCall(kAllClear, target(PushFormat::json)).body)->at("url"),
              "http://192.168.1.20:8787/classic");
    EXPECT_FALSE(parseJson(pushCall(kAllClear, target(PushFormat::json)).body)->contains("session"));
}

TEST(PushCall, NtfyPutsTitlePriorityAndTagsInHeaders) {
    struct Case {
        const char* name;
        Moment moment;
        std::map<std::string, std::string> extra;
        std::map<std::string, std::string> headers;
    } cases[] = {
        {"needs you", kNeedsYou, {},
         {{"Click", "http://192.168.1.20:8787/classic#session=7f3c2a9e"}, {"Content-Type", "text/plain; charset=utf-8"},
          {"Priority", "default"}, {"Tags", "warning"}, {"Title", "api 7f3c2a9e needs you"}}},
        {"alert, with the user's tags", Moment{.kind = Moment::Kind::fleet, .title = "Fleet alert",
                                               .message = "m", .status = OverallStatus::alert},
         {{"tags", "robot"}, {"Authorization", "Bearer t"}},
         {{"Authorization", "Bearer t"}, {"Click", "http://192.168.1.20:8787/classic"},
          {"Content-Type", "text/plain; charset=utf-8"}, {"Priority", "high"}, {"Title", "Fleet alert"},
          {"tags", "robot"}}},
        {"all clear, a label that is not ASCII",
         Moment{.title = "caf\xC3\xA9 needs you", .message = "m", .status = OverallStatus::healthy},
         {},
         {{"Click", "http://192.168.1.20:8787/classic"}, {"Content-Type", "text/plain; charset=utf-8"},
          {"Priority", "low"}, {"Tags", "white_check_mark"}, {"Title", "=?UTF-8?B?Y2Fmw6kgbmVlZHMgeW91?="}}},
        {"a label with a line break", Moment{.title = "x\r\nX-Evil: 1", .message = "m"}, {},
         {{"Click", "http://192.168.1.20:8787/classic"}, {"Content-Type", "text/plain; charset=utf-8"},
          {"Priority", "default"}, {"Tags", "warning"}, {"Title", "x  X-Evil: 1"}}},
        {"a held prompt's buttons",
         Moment{.title = "t", .message = "m", .actions = {{"Allow", "/answer/once/a1"}, {"Deny", "/answer/once/d2"}}},
         {},
         {{"Actions", "http, Allow, http://192.168.1.20:8787/answer/once/a1, method=POST, clear=true; "
                      "http, Deny, http://192.168.1.20:8787/answer/once/d2, method=POST, clear=true"},
          {"Click", "http://192.168.1.20:8787/classic"}, {"Content-Type", "text/plain; charset=utf-8"},
          {"Priority", "default"}, {"Tags", "warning"}, {"Title", "t"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpCall call = pushCall(c.moment, target(PushFormat::ntfy, c.extra));
        EXPECT_EQ(headersOf(call), c.headers);
        EXPECT_EQ(call.body, c.moment.message);
    }
}

// A sender on two threads of its own, pushing to a scripted receiver, with
// every log line kept.
class PushSenderTest : public ::testing::Test {
protected:
    PushSenderTest() : work_(io_.get_executor()) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~PushSenderTest() override {
        sender_.reset();
        work_.reset();
        for (auto& thread : threads_) thread.join();
    }

    void start(PushFormat format, PushRetries retries = {.backoff = {50ms, 50ms, 50ms}, .attempt = 500ms}) {
        PushTarget pushTarget{.url = *HttpUrl::parse(receiver_.origin() + "/hook"),
                              .format = format,
                              .headers = {{"Authorization", "Bearer s3cret"}},
                              .boardUrl = "http://127.0.0.1:8787/classic"};
        Logger log(
            [this](std::string_view line) {
                std::lock_guard lock(linesMutex_);
                lines_.push_back(std::string(line));
            },
            [] { return 0.0; });
        sender_ = std::make_unique<PushSender>(io_, pushTarget, log, retries);
    }
    // Polls until `count` requests came in or 10 s passed.
    std::vector<std::string> awaitRequests(std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (receiver_.requests().size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        return receiver_.requests();
    }
    std::vector<std::string> awaitLines(std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (lines().size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        return lines();
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(linesMutex_);
        return lines_;
    }

    ScriptedHttpServer receiver_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::mutex linesMutex_;  // guards lines_
    std::vector<std::string> lines_;
    std::unique_ptr<PushSender> sender_;
};

TEST_F(PushSenderTest, PushesEachMomentOnceInOrder) {
    receiver_.script("/hook", {.body = "{}"});
    start(PushFormat::json);
    sender_->send(kNeedsYou);
    sender_->send(kAllClear);
    auto requests = awaitRequests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ((*parseJson(ScriptedHttpServer::bodyOf(requests[0])))["title"], "api 7f3c2a9e needs you");
    EXPECT_EQ((*parseJson(ScriptedHttpServer::bodyOf(requests[1])))["title"], "All clear");
    EXPECT_NE(requests[0].find("Authorization: Bearer s3cret\r\n"), std::string::npos);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(receiver_.requests().size(), 2u) << "a delivered push is not repeated";
    EXPECT_TRUE(lines().empty());
}

TEST_F(PushSenderTest, AFailingServerCostsItsRetriesAndOneLogLine) {
    receiver_.script("/hook", {.status = 500, .body = "{}"});
    start(PushFormat::ntfy);
    sender_->send(kNeedsYou);
    auto said = awaitLines(1);
    EXPECT_EQ(receiver_.requests().size(), 4u) << "the first attempt and three retries";
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("warn  notify: \"api 7f3c2a9e needs you\" not pushed to " + receiver_.origin() +
                           "/… after 4 attempts (last: answered 500); dropped"),
              std::string::npos)
        << said[0];
    EXPECT_EQ(said[0].find("s3cret"), std::string::npos) << "header values never reach the log";
}

TEST_F(PushSenderTest, ARefusalIsNotRetried) {
    receiver_.script("/hook", {.status = 401, .body = "{}"});
    start(PushFormat::json);
    sender_->send(kNeedsYou);
    auto said = awaitLines(1);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("refused by " + receiver_.origin() + "/… (answered 401); dropped"), std::string::npos)
        << said[0];
    EXPECT_EQ(receiver_.requests().size(), 1u);
}

TEST_F(PushSenderTest, AServerThatNeverAnswersIsGivenUpOnAndStopEndsAtOnce) {
    receiver_.script("/hook", {.never = true});
    start(PushFormat::json, {.backoff = {50ms}, .attempt = 200ms});
    sender_->send(kNeedsYou);
    auto said = awaitLines(1);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("after 2 attempts (last: timed out); dropped"), std::string::npos) << said[0];

    // A stop ends the attempt in progress: the threads run out of work at once.
    start(PushFormat::json, {.backoff = {}, .attempt = std::chrono::hours(1)});
    sender_->send(kNeedsYou);
    awaitRequests(3);
    sender_->stop();
    work_.reset();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    EXPECT_EQ(lines().size(), 1u) << "a stopped push says nothing";
}

}  // namespace
}  // namespace corvane
