// The sessions verb: one request to /api/sessions, printed as a table or passed through.
#include "corvane_hub/cli/reports/sessions.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "core/text/iso_time.h"
#include "core/text/terminal_text.h"
#include "core/timeline/timeline_text.h"
#include "corvane_hub/cli/client/local_clock.h"
#include "corvane_hub/cli/reports/timeline.h"

namespace corvane {
namespace {

// Fetches the hub's session list through readHubJson and prints it as a table or as indented JSON;
// a failure goes to standard error and ends with status 1.
constexpr int kSessionsFailed = 1;

int runSessions(bool json) {
    auto hub = findHub(HubClientEnvironment::fromProcess());
    if (!hub) {
        std::cerr << "corvane-hub sessions: CC_HUB_URL is not a plain http:// URL\n";
        return kSessionsFailed;
    }
    HubRead list = readHubJson(*hub, "/api/sessions");
    if (!list.json) {
        std::cerr << "corvane-hub sessions: " << terminalSafe(list.failure) << "\n";
        return kSessionsFailed;
    }
    if (json) {
        std::cout << terminalSafeJson(list.json->dump(2)) << "\n";
        return 0;
    }
    // The hub's own "at" serves as the present for the table's times, not this machine's clock; if
    // missing or unreadable it becomes 0.
    const double now = parseIsoTime(readLenientMember(*list.json, "at", readText).value_or("")).value_or(0);
    std::cout << sessionsTable(*list.json, [now](double t) { return localClockText(t, now); });
    return 0;
}

}  // namespace

VerbRun defineSessions(CLI::App& command) {
    // Shared with the returned function, because the flag is filled in only at parsing, after this
    // function has returned.
    auto json = std::make_shared<bool>(false);
    command.add_flag("--json", *json, "Print the hub's JSON instead of a table");
    return [json] { return runSessions(*json); };
}

}  // namespace corvane
