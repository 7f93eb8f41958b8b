// The timeline verb: what one session did, item by item, with durations.
#pragma once

#include <string>

#include "corvane_hub/cli/client/hub_client.h"
#include "corvane_hub/cli/client/verb.h"
#include "core/text/json_values.h"

namespace corvane {

VerbRun defineTimeline(CLI::App& command);

// GET `path` from the hub as JSON, or a message for standard error (cannot
// reach it, an answer other than 200, a body that is not JSON). Shared with
// the sessions verb.
struct HubRead {
    std::optional<Json> json;
    int status = 0;
    std::string failure;
    bool refused = false;  // nothing listens where the hub should be
};
HubRead readHubJson(const HubTarget& hub, const std::string& path);

}  // namespace corvane
