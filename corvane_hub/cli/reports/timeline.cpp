// The timeline verb: picks the session from the hub's list (an id prefix or a
// label will do), then prints its timeline or passes the JSON through.
#include "corvane_hub/cli/reports/timeline.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>
#include <memory>

#include "core/text/iso_time.h"
#include "core/text/terminal_text.h"
#include "core/timeline/timeline_text.h"
#include "corvane_hub/cli/client/command_name.h"
#include "corvane_hub/cli/client/local_clock.h"

namespace corvane {
namespace {

// Reading a timeline takes one turn of the hub.
constexpr auto kReadDeadline = std::chrono::seconds(10);
constexpr int kTimelineFailed = 1;

// What the command line asked for. An empty session stands for the most recently active one.
struct TimelineChoice {
    std::string session;
    bool json = false;
};

int timelineFailed(const std::string& message) {
    std::cerr << "corvane-hub timeline: " << terminalSafe(message) << "\n";
    return kTimelineFailed;
}

// Path segments carry the id escaped: ids are the agent's, whatever they hold.
std::string pathSegment(const std::string& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Reading the bytes as unsigned keeps those above 127 from turning negative, so both indexes
    // into kHex stay within 0 to 15.
    for (unsigned char c : id) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            // A slash, byte 2F, becomes "%2F" and so cannot split the id into two path segments.
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Makes two requests: the list turns the typed text into a full id, then that id's timeline is
// read. Each request has its own deadline.
int runTimeline(const TimelineChoice& choice) {
    auto hub = findHub(HubClientEnvironment::fromProcess());
    if (!hub) return timelineFailed("CC_HUB_URL is not a plain http:// URL");
    HubRead list = readHubJson(*hub, "/api/sessions");
    if (!list.json) return timelineFailed(list.failure);
    SessionPick pick = pickSession(*list.json, choice.session);
    // An empty id is how the pick says that it found no session; its failure text tells why.
    if (pick.id.empty()) return timelineFailed(pick.failure + "; `" + commandNameOfThisProcess() + " sessions` lists them");
    HubRead timeline = readHubJson(*hub, "/api/sessions/" + pathSegment(pick.id) + "/timeline");
    // The id was in the list a moment ago, so a 404 here is explained as a session dropped between
    // the two requests.
    if (!timeline.json) return timelineFailed(timeline.status == 404 ? "the session was just forgotten" : timeline.failure);
    if (choice.json) {
        std::cout << terminalSafeJson(timeline.json->dump(2)) << "\n";
        return 0;
    }
    const double now = parseIsoTime(readLenientMember(*timeline.json, "at", readText).value_or("")).value_or(0);
    std::cout << timelineText(*timeline.json, [now](double t) { return localClockText(t, now); });
    return 0;
}

}  // namespace

// Gives either a JSON object or a failure text, along with the HTTP status; status 0 means that no
// reply came. The particular cases must stay ahead of the general test for 200, which would
// otherwise swallow their advice.
HubRead readHubJson(const HubTarget& hub, const std::string& path) {
    auto exchange = hubRequest(hub, "GET", path, "", std::chrono::steady_clock::now() + kReadDeadline);
    if (!exchange.reply) {
        return {std::nullopt, 0, "cannot reach the hub at " + hub.urlText + ": " + exchange.failure, exchange.refused};
    }
    const int status = exchange.reply->status;
    // Limited to the list's path: a 404 for a timeline falls through to the general message, and
    // runTimeline rewords it by the status.
    if (status == 404 && path == "/api/sessions") {
        return {std::nullopt, status, "the hub at " + hub.urlText + " keeps no timelines (404): is it an older version?"};
    }
    // Tested before the plain 403, so that a refusal which the control token would lift comes with
    // advice on how to set it.
    if (status == 401 || refusedForTheControlToken(*exchange.reply)) {
        return {std::nullopt, status,
                "the hub at " + hub.urlText + " shows its sessions on the network only to paired screens and to its "
                "control token (" + std::to_string(status) + "): set CC_CONTROL_TOKEN to what `corvane-hub control "
                "token --control` prints on the hub's computer"};
    }
    if (status == 403) {
        return {std::nullopt, status, "the hub at " + hub.urlText + " refused to show its sessions (403)"};
    }
    if (status != 200) return {std::nullopt, status, "the hub at " + hub.urlText + " answered " + std::to_string(status)};
    auto json = parseJson(exchange.reply->body);
    if (!json || !json->is_object()) return {std::nullopt, status, "the hub at " + hub.urlText + " answered with no JSON"};
    return {std::move(json), status, ""};
}

VerbRun defineTimeline(CLI::App& command) {
    // Both options write into this one object during parsing, and the returned function keeps it
    // alive until the verb runs.
    auto choice = std::make_shared<TimelineChoice>();
    command.add_option("SESSION", choice->session,
                       "An id, the start of one, or a label (default: the most recently active session)");
    command.add_flag("--json", choice->json, "Print the hub's JSON instead of lines");
    return [choice] { return runTimeline(*choice); };
}

}  // namespace corvane
