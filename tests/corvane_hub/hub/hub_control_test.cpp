// The control keys: which bodies are taken, which are refused and why, and
// what a taken one changes on a real hub state.
#include "corvane_hub/hub/hub_control.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace corvane {
namespace {

constexpr double kNow = 1767600000.0;  // 2026-01-05T08:00:00Z

using Changes = std::vector<ControlChange>;

TEST(ControlBody, IsCheckedWholeAndRefusedWithTheKeyNamed) {
    const std::string demoRule = R"("demo" must be "off" or one of "healthy" "watch" "alert" "staleFeed" "quotaPressure")";
    const std::string holdRule = R"("segmentHold" must be a number from 3 to 3600 seconds)";
    struct Case {
        const char* name;
        const char* body;
        std::variant<Changes, std::string> expected;
    } cases[] = {
        {"nothing asked", "{}", Changes{}},
        {"every key, set in table order",
         R"({"paused":true,"demo":"alert","llm":false,"notify":false,"segmentHold":12.5,"view":"detail"})",
         Changes{{"view", "detail"}, {"segmentHold", 12.5}, {"llm", false}, {"demo", "alert"}, {"notify", false},
                 {"paused", true}}},
        {"a whole number of seconds", R"({"segmentHold":45})", Changes{{"segmentHold", 45}}},
        {"demo off", R"({"demo":"off"})", Changes{{"demo", "off"}}},
        {"not JSON", "view=detail", R"(the body must be a JSON object, such as {"view":"detail"})"},
        {"not an object", R"(["view","detail"])", R"(the body must be a JSON object, such as {"view":"detail"})"},
        {"empty body", "", R"(the body must be a JSON object, such as {"view":"detail"})"},
        {"unknown key", R"({"view":"detail","volume":11})",
         R"(unknown key "volume"; the keys are view, segmentHold, llm, demo, notify, paused)"},
        {"a long unknown key is cut", R"({"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa":1})",
         R"(unknown key "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"; the keys are view, segmentHold, llm, demo, notify, paused)"},
        {"status is the board's", R"({"status":"healthy"})", R"("status" cannot be set)"},
        {"view of another case", R"({"view":"Detail"})", R"("view" must be "glance" or "detail")"},
        {"view not text", R"({"view":1})", R"("view" must be "glance" or "detail")"},
        {"the shortest hold", R"({"segmentHold":3})", Changes{{"segmentHold", 3}}},
        {"the longest hold", R"({"segmentHold":3600})", Changes{{"segmentHold", 3600}}},
        {"hold of zero", R"({"segmentHold":0})", holdRule},
        {"negative hold", R"({"segmentHold":-5})", holdRule},
        {"a hold that would spin the rotation", R"({"segmentHold":1e-300})", holdRule},
        {"a hold just short of the shortest", R"({"segmentHold":2.99})", holdRule},
        {"a hold past a browser's timer", R"({"segmentHold":2200000})", holdRule},
        {"hold as text", R"({"segmentHold":"28"})", holdRule},
        {"llm as text", R"({"llm":"on"})", R"("llm" must be true or false)"},
        {"notify as text", R"({"notify":"off"})", R"("notify" must be true or false)"},
        {"paused as a number", R"({"paused":1})", R"("paused" must be true or false)"},
        {"paused null", R"({"paused":null})", R"("paused" must be true or false)"},
        {"unknown world", R"({"demo":"Watch"})", demoRule},
        {"a good key does not save a bad one", R"({"view":"detail","llm":"yes"})", R"("llm" must be true or false)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkControlBody(c.body), c.expected);
    }
}

class ControlOnTheHub : public ::testing::Test {
protected:
    ControlOnTheHub() : state_(HubConfig(), "token", [] { return kNow; }, SettingsFile(temp_.path())) {
        screen_ = state_.subscribe("screen");
        received();
    }

    Changes checked(const char* body) { return std::get<Changes>(checkControlBody(body)); }

    std::vector<Json> received() {
        std::vector<Json> snapshots;
        while (auto text = screen_->take()) snapshots.push_back(parseJson(**text).value_or(Json()));
        return snapshots;
    }

    TempFolder temp_;
    HubState state_;
    std::shared_ptr<SubscriberChannel> screen_;
};

TEST_F(ControlOnTheHub, ReadsEveryKey) {
    EXPECT_EQ(readControl(state_), Json::parse(R"({"demo":null,"llm":false,"notify":true,"paused":false,"segmentHold":28.0,
                                                   "status":"healthy","view":"glance"})"));
}

TEST_F(ControlOnTheHub, SetsEveryKeyThroughTheHubStateAndPausesLast) {
    applyControl(state_, checked(R"({"paused":true,"demo":"alert","llm":true,"notify":false,"segmentHold":45,"view":"detail"})"));
    EXPECT_EQ(readControl(state_), Json::parse(R"({"demo":"alert","llm":true,"notify":false,"paused":true,"segmentHold":45.0,
                                                   "status":"alert","view":"detail"})"));
    auto snapshots = received();
    ASSERT_FALSE(snapshots.empty());
    // The last push is the paused snapshot, and it already shows the rest.
    EXPECT_EQ(snapshots.back()["paused"], true);
    EXPECT_EQ(snapshots.back()["display"]["boardView"], "detail");
    EXPECT_EQ(snapshots.back()["verdict"]["overallStatus"], "alert");
    SettingsFile settings(temp_.path());
    EXPECT_EQ(settings.storedBoardView(), "detail");
    EXPECT_EQ(settings.storedSegmentHold(), 45.0);
    EXPECT_EQ(settings.storedLLM(), true);

    applyControl(state_, checked(R"({"demo":"off","paused":false})"));
    EXPECT_FALSE(state_.demoScenario());
    EXPECT_FALSE(state_.paused());
    EXPECT_FALSE(received().back().contains("paused"));
}

TEST_F(ControlOnTheHub, AskingForTheRunningWorldKeepsItRunning) {
    applyControl(state_, checked(R"({"demo":"watch"})"));
    EXPECT_EQ(received().size(), 1u);
    applyControl(state_, checked(R"({"demo":"watch"})"));
    EXPECT_EQ(state_.demoScenario(), Scenario::watch);
    EXPECT_EQ(received().size(), 1u);  // started afresh: a broadcast of its own
}

}  // namespace
}  // namespace corvane
