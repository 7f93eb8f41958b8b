// The hook verb: the agent runs it for every hook event with the event's body
// on standard input. It slims the body and posts it to the hub, silently and
// within a second: the agent reads a hook's output as instructions, and a hub
// that is down must never hold the agent up.
//
// With --answer (the PermissionRequest entry `wire --answer` makes), it posts
// the prompt and waits for the hub to say how it ended, printing the
// decision only when a person made one; every other end prints nothing.
#include "corvane_hub/cli/hook.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>
#include <memory>

#include "core/prompts/held_prompt.h"
#include "core/agent/hook_slimming.h"
#include "core/agent/hook_stamping.h"
#include "corvane_hub/cli/client/hub_client.h"
#include "corvane_hub/cli/client/standard_input.h"

namespace corvane {
namespace {

// The whole call, reading the body included.
constexpr auto kGiveUpAfter = std::chrono::seconds(1);
// A body larger than this is not read to the end: nothing is sent.
constexpr std::size_t kMaxBodyBytes = 32 * 1024 * 1024;
// The longest a held prompt waits for its answer (the hub's longest hold),
// and a little more: the hub ends every hold itself, this only bounds a hub
// that hangs.
constexpr auto kLongestAnswerWait = std::chrono::seconds(3600 + 30);

void forward() {
    const auto deadline = std::chrono::steady_clock::now() + kGiveUpAfter;
    auto body = readStandardInput(deadline, kMaxBodyBytes);
    if (!body) return;
    auto slim = slimHookBody(*body, kHookBodyLimit);
    if (!slim) return;
    auto hub = findHub(HubClientEnvironment::fromProcess());
    if (!hub) return;
    hubRequest(*hub, "POST", "/webhooks/claude", *slim, deadline);
}

// Posts a PermissionRequest and waits for how it ended; prints the agent's
// decision when a person answered. Any other event is forwarded as always.
void forwardAndAwaitAnswer() {
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + kGiveUpAfter;
    auto body = readStandardInput(deadline, kMaxBodyBytes);
    if (!body) return;
    auto full = parseJson(*body);
    if (!full || !full->is_object()) return;
    auto slim = readSlimHookObject(*body);
    if (!slim) return;
    auto hub = findHub(HubClientEnvironment::fromProcess());
    if (!hub) return;
    if (readLenientMember(*full, "hook_event_name", readText) != "PermissionRequest") {
        hubRequest(*hub, "POST", "/webhooks/claude", compactJson(*slim), deadline);
        return;
    }
    (*slim)["_prompt"] = promptDetailsOf(*full);
    auto exchange = hubRequest(*hub, "POST", "/webhooks/claude/permission", compactJson(*slim), deadline,
                               started + kLongestAnswerWait);
    if (!exchange.reply || exchange.reply->status != 200) return;
    auto reply = parseJson(exchange.reply->body);
    if (!reply) return;
    if (auto output = permissionHookOutput(*full, *reply)) std::cout << *output << "\n" << std::flush;
}

}  // namespace

VerbRun defineHook(CLI::App& command) {
    auto answer = std::make_shared<bool>(false);
    command.add_flag("--answer", *answer,
                     "Wait for an answer from a paired device to a permission prompt (what `wire --answer` sets up)");
    return [answer] {
        // Whatever happens, the agent sees a hook that succeeded, and a
        // decision only when a person made one.
        try {
            if (*answer) {
                forwardAndAwaitAnswer();
            } else {
                forward();
            }
        } catch (...) {
        }
        return 0;
    };
}

}  // namespace corvane
