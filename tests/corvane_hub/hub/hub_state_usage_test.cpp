// The usage history behind the hub state: what ingest puts in it, written in
// batches, read back as /api/usage answers; across a restart, and with a file
// it cannot use.
#include <gtest/gtest.h>

#include <fstream>

#include "core/agent/hook_stamping.h"
#include "corvane_hub/hub/hub_state.h"
#include "tests/support/temp_folder.h"

namespace corvane {
namespace {

constexpr double kStart = 1767600000.0;  // 2026-01-05T08:00:00Z

class HubStateUsage : public ::testing::Test {
protected:
    std::filesystem::path historyFile() const { return temp_.path() / "usage.sqlite3"; }
    std::unique_ptr<HubState> startHub(const std::filesystem::path& file) {
        auto hub = std::make_unique<HubState>(HubConfig(), "token", [this] { return now_; }, std::nullopt);
        hub->usage().setLogger(Logger([this](std::string_view line) { logged_.emplace_back(line); }, [this] { return now_; }));
        hub->usage().setWakeUp([this](double at) { wakeUps_.push_back(at); });
        hub->usage().open(file, now_);
        return hub;
    }
    void hook(HubState& hub, const std::string& name) {
        auto stamped = stampHookBody(
            R"({"session_id":"s1","cwd":"/work/shop-api","hook_event_name":")" + name + R"(","model":"opus"})", now_);
        ASSERT_TRUE(stamped);
        hub.applyHook(std::move(stamped->event), stamped->line);
    }
    void statusline(HubState& hub, double cost) {
        hub.applyStatusline(*decodeStatuslinePayload(
            R"({"session_id":"s1","model":{"id":"opus"},"workspace":{"project_dir":"/work/shop-api"},)"
            R"("cost":{"total_cost_usd":)" +
            std::to_string(cost) + "}}"));
    }
    Json today(HubState& hub, UsageGrouping by = UsageGrouping::project) {
        auto read = hub.usage().report(UsageQuery{.by = by}, hub.builder().quota(), now_);
        EXPECT_TRUE(read.body) << read.failure;
        return read.body ? parseJson(*read.body).value_or(Json()) : Json();
    }

    TempFolder temp_;
    double now_ = kStart;
    std::vector<std::string> logged_;
    std::vector<double> wakeUps_;
};

TEST_F(HubStateUsage, IngestIsWrittenInBatchesAndReadBack) {
    auto hub = startHub(historyFile());
    hook(*hub, "SessionStart");
    ASSERT_EQ(wakeUps_.size(), 1u);  // the first change asks for the write
    EXPECT_DOUBLE_EQ(wakeUps_[0], kStart + UsageHistory::kWriteEvery);
    now_ += 1;
    hook(*hub, "UserPromptSubmit");
    hook(*hub, "PreToolUse");
    statusline(*hub, 1.5);
    hub->applyMetrics({OTLPPoint{.sessionID = "s1", .metric = std::string(kCostMetric), .value = 1.2, .delta = true},
                       OTLPPoint{.sessionID = "s1", .metric = std::string(kTokenMetric), .tokenType = "output",
                                 .value = 300, .delta = true}});
    EXPECT_EQ(wakeUps_.size(), 1u);  // one write for the whole batch
    now_ += UsageHistory::kWriteEvery;
    hub->writeUsage();

    Json report = today(*hub);
    ASSERT_EQ(report["rows"].size(), 1u);
    const Json& row = report["rows"][0];
    EXPECT_EQ(row["name"], "shop-api");
    EXPECT_DOUBLE_EQ(row["cost"].get<double>(), 1.5);  // the larger source, once
    EXPECT_EQ(row["turns"], 1);
    EXPECT_EQ(row["tool_calls"], 1);
    EXPECT_EQ(row["sessions"], 1);
    EXPECT_EQ(row["tokens"]["output"], 300);
    EXPECT_EQ(today(*hub, UsageGrouping::model)["rows"][0]["model"], "opus");
}

TEST_F(HubStateUsage, ARestartGoesOnWithoutCountingAgain) {
    {
        auto hub = startHub(historyFile());
        hook(*hub, "UserPromptSubmit");
        statusline(*hub, 2.0);
        now_ += 60;
        hub->writeUsage();
    }
    now_ += 60;
    auto hub = startHub(historyFile());
    statusline(*hub, 2.5);  // the status line's running total goes on where it was
    hook(*hub, "UserPromptSubmit");
    now_ += 5;
    hub->writeUsage();
    const Json row = today(*hub)["rows"][0];
    EXPECT_DOUBLE_EQ(row["cost"].get<double>(), 2.5);
    EXPECT_EQ(row["turns"], 2);
    EXPECT_EQ(row["sessions"], 1);
}

TEST_F(HubStateUsage, AFileItCannotOpenLeavesTheBoardWorkingAndSaysSo) {
    std::ofstream(temp_.path() / "not-a-folder") << "x";
    auto hub = startHub(temp_.path() / "not-a-folder" / "usage.sqlite3");
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_NE(logged_[0].find("history"), std::string::npos);
    hook(*hub, "UserPromptSubmit");
    now_ += 5;
    hub->writeUsage();
    hub->publishHealth();
    EXPECT_TRUE(hub->healthFigures().historyDegraded);
    EXPECT_EQ(hub->builder().board().sessions().size(), 1u);
    auto read = hub->usage().report(UsageQuery{}, std::nullopt, now_);
    EXPECT_FALSE(read.body);
    EXPECT_EQ(logged_.size(), 1u);  // said once
}

TEST_F(HubStateUsage, ABudgetReachedIsOnTheRailUntilItsDayEnds) {
    auto hub = startHub(historyFile());
    hub->usage().setBudgets(budgetsFromJson(Json::parse(R"({"projects":{"shop-api":{"day":2}}})")));
    auto rail = [&] {
        Json alerts = parseJson(hub->snapshotJSON()).value_or(Json())["alerts"];
        std::vector<std::string> lines;
        for (const Json& alert : alerts) lines.push_back(alert["sev"].get<std::string>() + (alert.contains("resolved") ? " resolved" : ""));
        return lines;
    };
    hook(*hub, "UserPromptSubmit");
    statusline(*hub, 1.7);
    now_ += 5;
    hub->writeUsage();
    EXPECT_EQ(rail(), std::vector<std::string>{"warn"});
    statusline(*hub, 2.1);
    now_ += 5;
    hub->writeUsage();
    EXPECT_EQ(rail(), (std::vector<std::string>{"critical", "warn resolved"}));
    const Json newest = parseJson(hub->snapshotJSON()).value_or(Json())["alerts"][0];
    EXPECT_EQ(newest["text"], "shop-api has spent $2.10 today, over its $2 budget");
    now_ += 2 * 86400;  // the day is over, in any time zone
    EXPECT_EQ(rail(), (std::vector<std::string>{"critical resolved", "warn resolved"}));
}

}  // namespace
}  // namespace corvane
