// The hook verb: the agent runs it for every hook event with the event's body
// on standard input. It slims the body and posts it to the hub, silently and
// within a second: the agent reads a hook's output as instructions, and a hub
// that is down must never hold the agent up.
#include "corvane_hub/cli/hook.h"

#include <CLI/CLI.hpp>

#include <chrono>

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

}  // namespace

VerbRun defineHook(CLI::App&) {
    return [] {
        // Whatever happens, the agent sees a hook that succeeded and said nothing.
        try {
            forward();
        } catch (...) {
        }
        return 0;
    };
}

}  // namespace corvane
