// corvane-hub: one binary, many verbs. With no verb it serves; every other
// verb is found by name in the one table below and lives in its own file
// under cli/.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "corvane_hub/cli/client/command_name.h"
#include "corvane_hub/cli/control.h"
#include "corvane_hub/cli/doctor.h"
#include "corvane_hub/cli/hook.h"
#include "corvane_hub/cli/serve.h"
#include "corvane_hub/cli/reports/sessions.h"
#include "corvane_hub/cli/reports/usage.h"
#include "corvane_hub/cli/statusline.h"
#include "corvane_hub/cli/reports/timeline.h"
#include "corvane_hub/cli/unwire.h"
#include "corvane_hub/cli/client/verb.h"
#include "corvane_hub/cli/wire.h"
#include "corvane_hub/hub/hub_state.h"

namespace {

using namespace corvane;

constexpr Verb kVerbs[] = {
    {"serve", "Serve the board: the default, with the options above", defineServe},
    {"wire", "Make Claude Code on this machine feed the hub (hooks, status line, metrics)", defineWire},
    {"unwire", "Take out of the agent's settings exactly what wire put in", defineUnwire},
    {"doctor", "Check that agents reach the hub, one line per check", defineDoctor},
    {"hook", "Forward one hook body from standard input (run by the agent)", defineHook},
    {"statusline", "Forward the status line input and print the line (run by the agent)", defineStatusline},
    {"sessions", "List the sessions of the last day: state, turns, tool calls, failures, waits, cost", defineSessions},
    {"usage", "What the agents cost and did, by project, model or day, with the budgets and the quota's pace",
     defineUsage},
    {"timeline", "Print what one session did (default: the most recent), item by item with durations",
     defineTimeline},
    {"control", "Read or change what the screens show (view, pause, demo worlds, phrasing, hold); pair a screen", defineControl},
};

constexpr const char* kEnvironmentHelp = R"(Environment:
  CC_PORT        port to listen on (stored in the settings file)
  CC_TOKEN       the shared token senders give in x-cc-token (stored too)
  CC_CONTROL_TOKEN
                 the token scripts and Prometheus give to steer and read the hub
                 from another machine (stored too; the verbs send it as a
                 bearer token)
  CC_HUB_URL     where hook, statusline and doctor find the hub (default: the
                 hub on this machine, by its settings file)
  CC_LLM         exactly 1 switches the language-model verdict on and stores that
  CC_LLM_URL     base URL of the model server's OpenAI-compatible API
  CC_LLM_MODEL   the model to use (default: the first the server lists)
  CC_LLM_KEY     sent as a bearer token to the model server; never stored
  CC_NOTIFY_URL  where notifications are pushed (stored as notify.url)
  XDG_DATA_HOME  the settings folder is $XDG_DATA_HOME/CorvaneHub
                 (default ~/.local/share/CorvaneHub))";

// Bad command lines exit with 2, as shells and service managers expect.
constexpr int kUsageError = 2;

// Every verb carries the footer it was added under.
void withoutFooters(CLI::App& app) {
    app.footer("");
    for (CLI::App* command : app.get_subcommands({})) withoutFooters(*command);
}

}  // namespace

int main(int argc, char** argv) {
    // The usage names the binary as it can be run: by its path when it is not on the PATH.
    CLI::App app("Corvane Hub: a calm status board for a fleet of coding-agent sessions.", commandNameOfThisProcess());
    app.set_version_flag("--version", std::string("corvane-hub ") + HubState::kVersion);
    app.footer(kEnvironmentHelp);
    app.require_subcommand(0, 1);

    // With no verb the hub serves, so serve's options also stand on their own.
    VerbRun run = defineServe(app);
    for (const Verb& verb : kVerbs) {
        CLI::App* command = app.add_subcommand(verb.name, verb.summary);
        if (verb.define == defineServe) {
            command->fallthrough();  // `serve --headless` reads the options above
            continue;
        }
        VerbRun verbRun = verb.define(*command);
        command->callback([&run, verbRun] { run = verbRun; });
    }
    CLI::App* help = app.add_subcommand("help", "Print this help");
    // The whole usage, not the help verb's own (which is what app.help() would pick).
    auto usage = [&app] { return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal); };

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what() << "\n";
        return 0;
    } catch (const CLI::ParseError& error) {
        // A verb's own usage when the mistake was inside a verb, without the
        // environment (which --help lists): the mistake must stay in view.
        withoutFooters(app);
        std::cerr << "corvane-hub: " << error.what() << "\n\n" << app.help();
        return kUsageError;
    }
    if (help->parsed()) {
        std::cout << usage();
        return 0;
    }
    return run();
}
