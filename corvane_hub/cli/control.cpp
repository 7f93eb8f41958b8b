// The control verb: one sub-command per change, one request to /control.
#include "corvane_hub/cli/control.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>

#include "core/text/numbers.h"
#include "core/text/terminal_text.h"
#include "corvane_hub/cli/client/hub_client.h"
#include "corvane_hub/cli/control_devices.h"
#include "corvane_hub/pairing/pairing_text.h"
#include "corvane_hub/store/settings_file.h"

namespace corvane {
namespace {

// A control change takes one turn of the hub; a hub that is slower than this is stuck.
constexpr auto kControlDeadline = std::chrono::seconds(10);
constexpr int kFailed = 1;

// The body a sub-command sends; none to only read.
using BodyFrom = std::optional<Json> (*)(const std::string& value);

struct ControlCommand {
    const char* name;
    const char* summary;
    const char* argument;  // the value's name in the usage; null for none
    std::vector<std::string> words;  // the values allowed here; empty: the hub judges
    bool numeric;                    // the value must read as a number
    BodyFrom body;
};

// One row per sub-command. The hub checks every value again, so a hub of
// another version gives its own answer.
const ControlCommand kCommands[] = {
    {"status", "Print the hub's controls", nullptr, {}, false, [](const std::string&) { return std::optional<Json>(); }},
    {"view", "Show the glance or the detail board on every unpinned screen", "VIEW", {"glance", "detail"}, false,
     [](const std::string& v) { return std::optional<Json>(Json{{"view", v}}); }},
    {"pause", "Stop sending snapshots (screens show paused)", nullptr, {}, false,
     [](const std::string&) { return std::optional<Json>(Json{{"paused", true}}); }},
    {"resume", "Send snapshots again", nullptr, {}, false,
     [](const std::string&) { return std::optional<Json>(Json{{"paused", false}}); }},
    {"demo", "Show a demo world (healthy, watch, alert, staleFeed, quotaPressure) or go back to the live board (off)",
     "NAME", {}, false, [](const std::string& v) { return std::optional<Json>(Json{{"demo", v}}); }},
    {"llm", "Switch the language-model verdict on or off", "STATE", {"on", "off"}, false,
     [](const std::string& v) { return std::optional<Json>(Json{{"llm", v == "on"}}); }},
    {"notify", "Switch notifications (desktop and push) on or off", "STATE", {"on", "off"}, false,
     [](const std::string& v) { return std::optional<Json>(Json{{"notify", v == "on"}}); }},
    {"hold", "Seconds each featured item of the glance page stays (3 to 3600)", "SECONDS", {}, true,
     [](const std::string& v) { return std::optional<Json>(Json{{"segmentHold", numberFromText(v).value_or(0)}}); }},
};

struct ControlChoice {
    const ControlCommand* command = nullptr;
    bool token = false;  // print the token instead
    bool controlToken = false;  // with token: the control token
    bool pair = false;   // print the pairing address instead
    bool newKey = false; // with pair: make a new screen key first
    bool answer = false; // with pair: a device that may answer prompts
    std::string deviceName = "phone";  // with pair --answer
    bool devices = false;              // list the answering devices
    bool unpair = false;               // revoke an answering device
    std::string unpairName;
    std::string value;
};

int fail(const std::string& message) {
    std::cerr << "corvane-hub control: " << terminalSafe(message) << "\n";
    return kFailed;
}

// The reply's message: the hub's own words when it gave some.
std::string refusalOf(const HubReply& reply, const HubTarget& hub) {
    if (reply.status == 400) {
        auto json = parseJson(reply.body);
        if (json && json->is_object()) {
            if (auto message = readLenientMember(*json, "error", readText)) return "the hub refused: " + *message;
        }
        return "the hub refused the request (400)";
    }
    if (refusedForTheControlToken(reply)) {
        return "the hub at " + hub.urlText + " takes its control token from another machine (403): set "
               "CC_CONTROL_TOKEN to what `corvane-hub control token --control` prints on the hub's computer";
    }
    if (reply.status == 403) {
        return "the hub at " + hub.urlText + " refused the token (403); CC_TOKEN or the settings file must hold its token";
    }
    if (reply.status == 404) return "the hub at " + hub.urlText + " has no controls (404): is it an older version?";
    return "the hub at " + hub.urlText + " answered " + std::to_string(reply.status);
}

int printToken(const HubTarget& hub) {
    if (hub.token.empty()) return fail("no token: CC_TOKEN is not set and this user's settings file holds none");
    std::cout << hub.token << "\n";
    return 0;
}

// CC_CONTROL_TOKEN, else the one of this user's hub.
int printControlToken(const HubClientEnvironment& environment) {
    std::string token = environment.controlToken;
    if (token.empty()) {
        SettingsFile settings(SettingsFile::defaultFolder(environment.xdgDataHome, environment.home));
        token = settings.storedControlToken().value_or("");
    }
    if (token.empty()) {
        return fail("no control token: CC_CONTROL_TOKEN is not set and this user's settings file holds none "
                    "(start the hub once)");
    }
    std::cout << token << "\n";
    return 0;
}

// The pairing address and its QR code; with `newKey`, for a new key.
int printPairing(const HubTarget& hub, bool newKey) {
    auto exchange = hubRequest(hub, newKey ? "POST" : "GET", "/control/pair", newKey ? "{}" : "",
                               std::chrono::steady_clock::now() + kControlDeadline);
    if (!exchange.reply) return fail("cannot reach the hub at " + hub.urlText + ": " + exchange.failure);
    if (exchange.reply->status != 200) return fail(refusalOf(*exchange.reply, hub));
    auto reply = parseJson(exchange.reply->body);
    if (!reply || !reply->is_object()) return fail("the hub at " + hub.urlText + " answered with no pairing address");
    for (const auto& line : pairingText(*reply, ::isatty(STDOUT_FILENO) == 1)) std::cout << line << "\n";
    // The key holds either way; only an old key that a restart would take back fails the command.
    if (auto note = keyFileNote(*reply)) {
        std::cerr << "corvane-hub control: " << note->text << "\n";
        if (note->oldKeyComesBack) return kFailed;
    }
    return 0;
}

int runControl(const ControlChoice& choice) {
    const auto environment = HubClientEnvironment::fromProcess();
    auto hub = findHub(environment);
    if (!hub) return fail("CC_HUB_URL is not an http:// or https:// URL");
    if (choice.token && choice.controlToken) return printControlToken(environment);
    if (choice.token) return printToken(*hub);
    if (choice.pair && choice.answer) return pairAnsweringDevice(*hub, choice.deviceName);
    if (choice.pair) return printPairing(*hub, choice.newKey);
    if (choice.devices) return listAnsweringDevices(*hub);
    if (choice.unpair) return unpairAnsweringDevice(*hub, choice.unpairName);

    auto body = choice.command->body(choice.value);
    auto exchange = hubRequest(*hub, body ? "POST" : "GET", "/control", body ? compactJson(*body) : "",
                               std::chrono::steady_clock::now() + kControlDeadline);
    if (!exchange.reply) return fail("cannot reach the hub at " + hub->urlText + ": " + exchange.failure);
    if (exchange.reply->status != 200) return fail(refusalOf(*exchange.reply, *hub));
    auto controls = parseJson(exchange.reply->body);
    if (!controls || !controls->is_object()) return fail("the hub at " + hub->urlText + " answered with no controls");
    std::cout << controlLine(*controls) << "\n";
    return 0;
}

std::string valueText(const Json& value) {
    if (value.is_null()) return "off";
    // The hub's texts, which a hub of another version may fill with anything.
    return terminalSafe(value.is_string() ? value.get<std::string>() : value.dump());
}

}  // namespace

std::string controlLine(const Json& controls) {
    std::string line;
    auto add = [&line](const std::string& key, const Json& value) {
        if (!line.empty()) line += ' ';
        line += terminalSafe(key) + "=" + valueText(value);
    };
    if (auto status = controls.find("status"); status != controls.end()) add("status", *status);
    for (const auto& [key, value] : controls.items()) {
        if (key != "status") add(key, value);
    }
    return line;
}

VerbRun defineControl(CLI::App& command) {
    auto choice = std::make_shared<ControlChoice>();
    command.require_subcommand(1, 1);
    for (const ControlCommand& row : kCommands) {
        CLI::App* sub = command.add_subcommand(row.name, row.summary);
        sub->callback([choice, &row] { choice->command = &row; });
        if (!row.argument) continue;
        CLI::Option* value = sub->add_option(row.argument, choice->value, row.summary)->required();
        if (!row.words.empty()) value->check(CLI::IsMember(row.words));
        if (row.numeric) {
            value->check([](const std::string& text) {
                return numberFromText(text) ? std::string() : "not a number: " + text;
            });
        }
    }
    CLI::App* token = command.add_subcommand("token", "Print the token senders give (wire agents on other machines with it)");
    token->add_flag("--control", choice->controlToken,
                    "Print the control token instead: with it scripts and Prometheus steer and read the hub from "
                    "other machines");
    token->callback([choice] { choice->token = true; });
    CLI::App* pair = command.add_subcommand(
        "pair", "Show the address and QR code that pair a TV, tablet or phone with the board");
    pair->add_flag("--new", choice->newKey, "Make a new screen key first: every paired screen must pair again");
    pair->add_flag("--answer", choice->answer,
                   "Pair a device that may also answer the agents' permission prompts and questions");
    pair->add_option("--name", choice->deviceName, "With --answer: the device's name (default \"phone\")");
    pair->callback([choice] { choice->pair = true; });
    CLI::App* devices = command.add_subcommand("devices", "List the devices that may answer prompts");
    devices->callback([choice] { choice->devices = true; });
    CLI::App* unpair = command.add_subcommand("unpair", "Revoke a device's right to answer prompts, at once");
    unpair->add_option("NAME", choice->unpairName, "The device's name, as `control devices` lists it")->required();
    unpair->callback([choice] { choice->unpair = true; });
    return [choice] { return runControl(*choice); };
}

}  // namespace corvane
