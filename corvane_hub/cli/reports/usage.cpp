// The usage verb: one request to /api/usage, printed as a table or passed
// through; with no hub listening on this machine, the history file read instead.
#include "corvane_hub/cli/reports/usage.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>

#include "core/text/iso_time.h"
#include "core/text/terminal_text.h"
#include "core/usage/usage_report.h"
#include "corvane_hub/base/wall_clock.h"
#include "corvane_hub/cli/client/local_clock.h"
#include "corvane_hub/cli/reports/timeline.h"
#include "corvane_hub/cli/reports/usage_file.h"
#include "corvane_hub/store/settings_file.h"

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

// The same query, for reading the file itself.
UsageQuery usageQuery(const UsageOptions& options) {
    UsageQuery query{.by = usageGroupingNamed(options.by).value_or(UsageGrouping::project)};
    if (options.days > 0) {
        query.days = options.days;
    } else if (options.week) {
        query.period = "week";
    } else if (options.month) {
        query.period = "month";
    }
    return query;
}

// Only a hub on this machine keeps its history in this user's settings folder.
bool onThisMachine(const HubTarget& hub) {
    const std::string& host = hub.url.host;
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

int printReport(const Json& report, bool json) {
    if (json) {
        std::cout << report.dump(2) << "\n";
        return 0;
    }
    const double now = parseIsoTime(readLenientMember(report, "at", readText).value_or("")).value_or(0);
    std::cout << usageTable(report, [now](double t) { return localClockText(t, now); });
    return 0;
}

// Nothing listens where the hub should be: the file it keeps tells as much, bar
// the batch it had not yet written when it stopped.
int printFromFile(const UsageOptions& options, const HubClientEnvironment& environment, const HubTarget& hub) {
    const std::string notRunning = "the hub is not running (nothing listens at " + hub.urlText + ")";
    UsageFileRead read = readUsageFile(SettingsFile::defaultFolder(environment.xdgDataHome, environment.home),
                                       usageQuery(options), secondsSince1970());
    if (!read.report) {
        std::cerr << "corvane-hub usage: " << notRunning << ", and " << terminalSafe(read.failure) << "\n";
        return kUsageFailed;
    }
    std::cerr << "corvane-hub usage: " << notRunning << "; read from its history file, which may lack the last "
                 "few seconds it had not yet written\n";
    return printReport(*read.report, options.json);
}

int runUsage(const UsageOptions& options) {
    const HubClientEnvironment environment = HubClientEnvironment::fromProcess();
    auto hub = findHub(environment);
    if (!hub) {
        std::cerr << "corvane-hub usage: CC_HUB_URL is not a plain http:// URL\n";
        return kUsageFailed;
    }
    HubRead report = readHubJson(*hub, usageTarget(options));
    if (report.json) return printReport(*report.json, options.json);
    if (report.refused && onThisMachine(*hub)) return printFromFile(options, environment, *hub);
    std::cerr << "corvane-hub usage: " << report.failure << "\n";
    return kUsageFailed;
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
