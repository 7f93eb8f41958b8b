// The usage verb: one request to /api/usage, printed as a table or passed through.
#include "corvane_hub/cli/usage.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>

#include "core/text/iso_time.h"
#include "core/usage/usage_report.h"
#include "corvane_hub/cli/client/local_clock.h"
#include "corvane_hub/cli/timeline.h"

namespace corvane {
namespace {

constexpr int kUsageFailed = 1;

struct UsageOptions {
    int days = 0;
    bool week = false;
    bool month = false;
    std::string by = "project";
    bool json = false;
};

// The query the options ask for; today when they name no span.
std::string usageTarget(const UsageOptions& options) {
    std::string target = "/api/usage?by=" + options.by;
    if (options.days > 0) return target + "&days=" + std::to_string(options.days);
    if (options.week) return target + "&period=week";
    if (options.month) return target + "&period=month";
    return target;
}

int runUsage(const UsageOptions& options) {
    auto hub = findHub(HubClientEnvironment::fromProcess());
    if (!hub) {
        std::cerr << "corvane-hub usage: CC_HUB_URL is not a plain http:// URL\n";
        return kUsageFailed;
    }
    HubRead report = readHubJson(*hub, usageTarget(options));
    if (!report.json) {
        std::cerr << "corvane-hub usage: " << report.failure << "\n";
        return kUsageFailed;
    }
    if (options.json) {
        std::cout << report.json->dump(2) << "\n";
        return 0;
    }
    const double now = parseIsoTime(readLenientMember(*report.json, "at", readText).value_or("")).value_or(0);
    std::cout << usageTable(*report.json, [now](double t) { return localClockText(t, now); });
    return 0;
}

}  // namespace

VerbRun defineUsage(CLI::App& command) {
    auto options = std::make_shared<UsageOptions>();
    auto* days = command.add_option("--days", options->days, "The last N days up to today")->check(CLI::Range(1, 400));
    auto* week = command.add_flag("--week", options->week, "This week, since Monday");
    auto* month = command.add_flag("--month", options->month, "This month, since the 1st");
    days->excludes(week)->excludes(month);
    week->excludes(month);
    command.add_option("--by", options->by, "Sum by project, model or day")
        ->check(CLI::IsMember({"project", "model", "day"}));
    command.add_flag("--json", options->json, "Print the hub's JSON instead of a table");
    return [options] { return runUsage(*options); };
}

}  // namespace corvane
