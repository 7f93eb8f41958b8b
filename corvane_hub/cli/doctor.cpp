// The doctor verb. Exit status 0 unless a check fails: what only waits for a
// first session fails nothing.
#include "corvane_hub/cli/doctor.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/agent/agent_wiring.h"
#include "core/text/json_values.h"
#include "core/text/terminal_text.h"
#include "corvane_hub/cli/client/agent_settings_file.h"
#include "corvane_hub/cli/client/command_name.h"
#include "corvane_hub/cli/client/hub_client.h"
#include "corvane_hub/cli/client/settings_change.h"
#include "corvane_hub/hub/refusal_tally.h"

namespace corvane {
namespace {

constexpr auto kAskWithin = std::chrono::seconds(2);
// "run `corvane-hub wire`", by the name this binary can be run by.
std::string runWire() { return "run `" + commandNameOfThisProcess() + " wire`"; }

class Checks {
public:
    void pass(const std::string& text) { lines_.push_back({Outcome::ok, text}); }
    void fail(const std::string& text) { lines_.push_back({Outcome::failed, text}); }
    void wait(const std::string& text) { lines_.push_back({Outcome::waiting, text}); }
    // One line per check. Its text names paths, addresses and the hub's
    // answers, which come from files and the network: shown, never acted on.
    // What this doctor was given no right to check: no fault of the wiring.
    void skip(const std::string& text) { lines_.push_back({Outcome::unchecked, text}); }
    // What the hub says it refused: worth knowing, but the sender may be
    // fixed already, so no fault of its own.
    void note(const std::string& text) { lines_.push_back({Outcome::noted, text}); }
    int print() const {
        bool anyFailed = false;
        for (const auto& [outcome, text] : lines_) {
            const std::string shown = terminalSafe(text);
            if (outcome == Outcome::waiting) {
                std::printf("waiting: %s\n", shown.c_str());
            } else if (outcome == Outcome::unchecked) {
                std::printf("not checked: %s\n", shown.c_str());
            } else if (outcome == Outcome::noted) {
                std::printf("note: %s\n", shown.c_str());
            } else {
                std::printf("%-4s  %s\n", outcome == Outcome::ok ? "ok" : "FAIL", shown.c_str());
            }
            anyFailed = anyFailed || outcome == Outcome::failed;
        }
        return anyFailed ? 1 : 0;
    }

private:
    enum class Outcome { ok, failed, waiting, unchecked, noted };
    std::vector<std::pair<Outcome, std::string>> lines_;
};

std::string ageText(double seconds) {
    auto whole = [](double value) { return std::to_string(static_cast<long long>(std::floor(std::max(value, 0.0)))); };
    if (seconds < 60) return whole(seconds) + " s";
    if (seconds < 3600) return whole(seconds / 60) + " min";
    if (seconds < 86400) return whole(seconds / 3600) + " h";
    return whole(seconds / 86400) + " d";
}

// The hub the hooks reach: CC_HUB_URL and CC_TOKEN from this environment,
// else from the settings' "env" (a hub on another machine), else the local hub.
std::optional<HubTarget> hubOfHooks(const WiringInspection& wiring) {
    auto environment = HubClientEnvironment::fromProcess();
    auto fromSettings = [&](const char* name) {
        auto found = wiring.env.find(name);
        return found == wiring.env.end() ? std::string() : found->second;
    };
    if (environment.hubUrl.empty()) environment.hubUrl = fromSettings("CC_HUB_URL");
    if (environment.token.empty()) environment.token = fromSettings("CC_TOKEN");
    return findHub(environment);
}

// What /status told, or why it told nothing.
struct HubStatus {
    std::optional<Json> body;  // none after saying why in the checks
    // A hub on another machine took the token but shows /status only to its control token.
    bool needsControlToken = false;
};

HubStatus checkHub(const HubTarget& hub, Checks& checks) {
    auto health = hubRequest(hub, "GET", "/healthz", "", std::chrono::steady_clock::now() + kAskWithin);
    if (!health.reply || health.reply->status != 200) {
        std::string why = health.reply ? "status " + std::to_string(health.reply->status) : health.failure;
        checks.fail("hub not reachable at " + hub.urlText + " (" + why + "): start it with `" +
                    commandNameOfThisProcess() + "`");
        return {};
    }
    checks.pass("hub reachable at " + hub.urlText);
    if (hub.token.empty()) {
        checks.fail("no token for the hub: start the hub once, or set CC_TOKEN");
        return {};
    }
    auto status = hubRequest(hub, "GET", "/status", "", std::chrono::steady_clock::now() + kAskWithin);
    if (!status.reply) {
        checks.fail("token not checked: " + status.failure);
        return {};
    }
    if (refusedForTheControlToken(*status.reply)) {
        checks.pass("token accepted");
        return {.needsControlToken = true};
    }
    if (status.reply->status == 403) {
        checks.fail("token refused by the hub: " + runWire() + " again (the hub's token changed?)");
        return {};
    }
    auto body = parseJson(status.reply->body);
    if (status.reply->status != 200 || !body || !body->is_object()) {
        checks.fail("the hub gave no status (" + std::to_string(status.reply->status) + "): update it");
        return {};
    }
    checks.pass("token accepted");
    return {.body = std::move(body)};
}

void checkHooks(const WiringInspection& wiring, Checks& checks) {
    for (const auto& event : wiring.unwiredEvents) checks.fail("hook " + event + " not wired: " + runWire());
    if (wiring.unwiredEvents.empty()) checks.pass("hooks wired for all " + std::to_string(kWiredHookEvents.size()) + " events");
    for (const auto& binary : wiring.hookBinaries) {
        if (::access(binary.c_str(), X_OK) != 0) {
            checks.fail("the hooks run " + binary + ", which is not there: " + runWire() +
                        " with the installed binary");
        }
    }
}

void checkStatusLine(const WiringInspection& wiring, Checks& checks) {
    if (!wiring.statusLine) {
        checks.fail(std::string("status line not forwarded: ") + runWire());
    } else {
        checks.pass(wiring.statusLine->chained ? "status line forwarded (your own command prints the line)"
                                               : "status line forwarded");
    }
}

// One exporter signal: its settings as `wire` writes them for this hub.
void checkExporterSignal(const WiringInspection& wiring, const std::string& what, const std::string& endpoint,
                         const std::map<std::string, std::string>& wanted, Checks& checks) {
    std::string differing;
    for (const auto& [name, value] : wanted) {
        auto found = wiring.env.find(name);
        if (found != wiring.env.end() && found->second == value) continue;
        differing += (differing.empty() ? "" : ", ") + name;
    }
    if (differing.empty()) {
        checks.pass("exporter sends " + what + " to " + endpoint);
    } else {
        checks.fail("exporter not sending " + what + " to " + endpoint + " (" + differing + "): " + runWire() +
                    ", and restart running sessions");
    }
}

void checkExporter(const WiringInspection& wiring, const HubTarget& hub, Checks& checks) {
    const std::string metrics = hub.urlText + "/v1/metrics";
    checkExporterSignal(wiring, "metrics", metrics, exporterEnv(metrics, hub.token), checks);
    const std::string logs = hub.urlText + "/v1/logs";
    checkExporterSignal(wiring, "events", logs, eventsExporterEnv(logs, hub.token), checks);
}

void checkArrivals(const Json& status, Checks& checks) {
    struct Arrival {
        const char* key;
        const char* what;
        const char* whenMissing;
    } arrivals[] = {
        {"lastHookAt", "hook event", "start or use a session: its hooks post on every event"},
        {"lastStatuslineAt", "status line payload", "it comes when a session's status line refreshes"},
        {"lastMetricsAt", "metrics", "the exporter posts every 10 s while a session works; sessions started "
                                     "before wiring need a restart"},
        {"lastEventsAt", "events", "the exporter posts the agent's events every 5 s while a session works; "
                                   "sessions started before wiring need a restart"},
    };
    const bool nothingYet = std::none_of(std::begin(arrivals), std::end(arrivals), [&](const Arrival& arrival) {
        return readLenientMember(status, arrival.key, readNumber).has_value();
    });
    // Right after `wire` no session has run: nothing is wrong yet.
    if (nothingYet) {
        checks.wait("no hook event yet; start a session");
        return;
    }
    const double now = readLenientMember(status, "now", readNumber).value_or(0);
    for (const auto& arrival : arrivals) {
        if (auto at = readLenientMember(status, arrival.key, readNumber)) {
            checks.pass(std::string("last ") + arrival.what + " " + ageText(now - *at) + " ago");
        } else {
            checks.fail(std::string("no ") + arrival.what + " since the hub started: " + arrival.whenMissing);
        }
    }
}

// What the hub refused, route by route, of the kinds it refused within the
// last hour, with the latest reason: a sender that is refused looks like one
// that never sends.
void reportRefusals(const Json& status, Checks& checks) {
    auto refusals = status.find("refusals");
    if (refusals == status.end()) return;
    const double now = readLenientMember(status, "now", readNumber).value_or(0);
    for (const RefusalCount& refused : refusalsFromJson(*refusals)) {
        const std::string count = std::to_string(refused.count);
        const std::string when = "the last " + ageText(now - refused.lastAt) + " ago";
        if (refused.kind.status < 400) {
            checks.note("the hub took " + count + " " + refused.kind.route + " bodies in part since it started (" +
                        when + "): " + refused.reason);
        } else {
            checks.note("the hub refused " + count + " " + refused.kind.route + " requests since it started (" +
                        std::to_string(refused.kind.status) + ", " + when + "): " + refused.reason);
        }
    }
}

int doctor(const std::string& settingsOption) {
    Checks checks;
    const auto path = chosenSettingsPath(settingsOption);
    auto read = readAgentSettings(path);
    WiringInspection wiring;
    if (read.file) wiring = inspectWiring(read.file->document);

    auto hub = hubOfHooks(wiring);
    HubStatus status;
    if (!hub) {
        checks.fail("CC_HUB_URL is not an http:// or https:// address: fix it, or unset it for the hub on this machine");
    } else {
        status = checkHub(*hub, checks);
    }

    if (!read.file) {
        checks.fail(read.error + ": fix the file, then " + runWire());
    } else if (!read.file->exists) {
        checks.fail(path.string() + " does not exist: " + runWire());
    } else {
        checkHooks(wiring, checks);
        checkStatusLine(wiring, checks);
        if (hub) checkExporter(wiring, *hub, checks);
    }
    if (status.body) {
        checkArrivals(*status.body, checks);
        reportRefusals(*status.body, checks);
    }
    if (status.needsControlToken) {
        checks.skip("when the hub last received hooks, status lines, metrics and events: from another machine "
                    "/status takes the control token (set CC_CONTROL_TOKEN to what `corvane-hub control token "
                    "--control` prints on the hub's computer)");
    }
    return checks.print();
}

}  // namespace

VerbRun defineDoctor(CLI::App& command) {
    auto settings = std::make_shared<std::string>();
    command.add_option("--settings", *settings, "The agent's settings file to check (default ~/.claude/settings.json)");
    return [settings] { return doctor(*settings); };
}

}  // namespace corvane
