// A hub state on a clock the test moves by hand (`now_`), with a settings
// folder of its own and "token" as its ingest token.
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "core/text/json_values.h"
#include "corvane_hub/hub/hub_state.h"
#include "tests/support/temp_folder.h"

namespace corvane::test {

class HubStateOnClock : public ::testing::Test {
protected:
    explicit HubStateOnClock(double start)
        : now_(start), state_(HubConfig(), "token", [this] { return now_; }, SettingsFile(temp_.path())) {}

    // The snapshots pushed to `channel` since it was last read, parsed.
    static std::vector<Json> snapshotsIn(SubscriberChannel& channel) {
        std::vector<Json> out;
        while (auto text = channel.take()) out.push_back(parseJson(**text).value_or(Json()));
        return out;
    }

    TempFolder temp_;
    double now_;
    HubState state_;
};

}  // namespace corvane::test
