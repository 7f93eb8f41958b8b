// Pairing, listing and revoking answering devices through /control/devices.
#include "corvane_hub/cli/control_devices.h"

#include <unistd.h>

#include <chrono>
#include <iostream>

#include "core/text/json_values.h"
#include "core/text/terminal_text.h"
#include "corvane_hub/pairing/qr_code.h"

namespace corvane {
namespace {

// Pairing, listing and unpairing share one helper, exchange, which sends a request to the hub and
// gives back either a JSON object or a failure text. Listing uses GET with an empty body; the two
// changes use POST with a one-key object that names the device. A failure text goes through
// failWith to standard error and ends the verb with status 1. Names and hub messages pass through
// terminalSafe before they reach the terminal, since they come from the command line or the
// network.
constexpr auto kDeadline = std::chrono::seconds(10);

int failWith(const std::string& message) {
    std::cerr << "corvane-hub control: " << terminalSafe(message) << "\n";
    return 1;
}

// The reply's JSON object, or why there is none.
std::optional<Json> exchange(const HubTarget& hub, std::string_view method, std::string_view body, int& status,
                             std::string& failure) {
    auto sent = hubRequest(hub, method, "/control/devices", body, std::chrono::steady_clock::now() + kDeadline);
    if (!sent.reply) {
        failure = "cannot reach the hub at " + hub.urlText + ": " + sent.failure;
        return std::nullopt;
    }
    status = sent.reply->status;
    auto json = parseJson(sent.reply->body);
    // The status is judged before the body's form, so an error reply without JSON still gets a
    // message: the hub's own "error" text if there is one, else the bare number, as in "answered
    // 500".
    if (status != 200) {
        auto said = json && json->is_object() ? readLenientMember(*json, "error", readText) : std::nullopt;
        failure = said ? "the hub refused: " + *said
                       : "the hub at " + hub.urlText + " answered " + std::to_string(status);
        return std::nullopt;
    }
    // Callers look up members in the result, so a 200 whose body is no JSON object must end here
    // as a failure.
    if (!json || !json->is_object()) {
        failure = "the hub at " + hub.urlText + " gave no answer it can read";
        return std::nullopt;
    }
    return json;
}

}  // namespace

int pairAnsweringDevice(const HubTarget& hub, const std::string& name) {
    int status = 0;
    std::string failure;
    auto reply = exchange(hub, "POST", compactJson(Json{{"pair", name}}), status, failure);
    if (!reply) return failWith(failure);
    // Escaped once, before both uses, so the QR code and the printed line carry the same text.
    const std::string address = terminalSafe(readLenientMember(*reply, "detail", readText).value_or(""));
    std::cout << "Pair '" << terminalSafe(name) << "' to answer the agents' prompts: scan this code with its "
              << "camera, or open the address in its browser. Whoever opens it can allow what an agent asks.\n";
    // When no code can be made, the address printed below is still enough to pair.
    if (auto code = encodeQr(address)) {
        for (const auto& line : qrTerminalLines(*code, ::isatty(STDOUT_FILENO) == 1)) std::cout << line << "\n";
    }
    std::cout << "  detail  " << address << "\n";
    std::cout << "The key is shown only now; `corvane-hub control unpair '" << terminalSafe(name)
              << "'` revokes it.\n";
    // A 200 reply can also carry "error": the pairing works, but only until the hub restarts. That
    // is a warning on standard error, and the exit status stays 0.
    if (auto error = readLenientMember(*reply, "error", readText)) {
        std::cerr << "corvane-hub control: the device is paired in the hub's memory only (" << terminalSafe(*error)
                  << "): it must pair again after a restart\n";
    }
    return 0;
}

int listAnsweringDevices(const HubTarget& hub) {
    int status = 0;
    std::string failure;
    auto reply = exchange(hub, "GET", "", status, failure);
    if (!reply) return failWith(failure);
    auto devices = reply->find("devices");
    if (devices == reply->end() || !devices->is_array() || devices->empty()) {
        std::cout << "No device may answer; `corvane-hub control pair --answer --name NAME` pairs one.\n";
        return 0;
    }
    for (const Json& device : *devices) {
        std::string line = terminalSafe(readLenientMember(device, "name", readText).value_or("?"));
        line += "  paired " + terminalSafe(readLenientMember(device, "paired", readText).value_or("?"));
        // A device without "lastSeen" is listed as paired but not seen yet.
        auto seen = readLenientMember(device, "lastSeen", readText);
        line += seen ? "  last seen " + terminalSafe(*seen) : "  not seen yet";
        std::cout << line << "\n";
    }
    return 0;
}

int unpairAnsweringDevice(const HubTarget& hub, const std::string& name) {
    int status = 0;
    std::string failure;
    auto reply = exchange(hub, "POST", compactJson(Json{{"unpair", name}}), status, failure);
    if (!reply) return failWith(failure);
    std::cout << "'" << terminalSafe(name) << "' answers no more.\n";
    return 0;
}

}  // namespace corvane
