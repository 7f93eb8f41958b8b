// The wire verb: one command to make an agent on this machine feed the hub.
#include "corvane_hub/cli/wire.h"

#include <CLI/CLI.hpp>

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "core/text/unicode_text.h"
#include "corvane_hub/cli/client/binary_path.h"
#include "corvane_hub/cli/client/command_name.h"
#include "corvane_hub/base/environment_value.h"
#include "corvane_hub/cli/client/settings_change.h"
#include "corvane_hub/cli/client/standard_input.h"
#include "corvane_hub/net/http_url.h"
#include "corvane_hub/store/settings_file.h"

extern char** environ;

namespace corvane {
namespace {

// A token typed or piped in is a line; anything longer is not one.
constexpr std::size_t kMaxTokenInput = 4096;
constexpr auto kTokenInputTime = std::chrono::minutes(5);

struct WireOptions {
    std::string settings;
    std::string hub;
    std::optional<std::string> tokenOption;  // --token given; a value there is refused
    bool dryRun = false;
    bool telemetry = false;
    bool answer = false;
};

// The agent must not cancel a hook the hub still holds: a minute above the
// hold, which this machine's hub settings give (a hub elsewhere: the default).
constexpr int kAnswerTimeoutMargin = 60;
constexpr int kDefaultAnswerHoldSeconds = 600;

std::string withoutTrailingSlash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// The token from standard input: typed without echo at a terminal, or piped.
std::optional<std::string> tokenFromStandardInput() {
    if (::isatty(STDIN_FILENO) == 1) {
        std::cerr << "The hub's token (`corvane-hub control token` prints it on the hub's machine): " << std::flush;
        termios before{};
        bool quiet = ::tcgetattr(STDIN_FILENO, &before) == 0;
        if (quiet) {
            termios silent = before;
            silent.c_lflag &= static_cast<tcflag_t>(~ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
        }
        std::string line;
        std::getline(std::cin, line);
        if (quiet) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
        std::cerr << "\n";
        return std::string(trimmed(line));
    }
    auto input = readStandardInput(std::chrono::steady_clock::now() + kTokenInputTime, kMaxTokenInput);
    if (!input) return std::nullopt;
    return std::string(trimmed(*input));
}

// The token to wire: from standard input with --token, else CC_TOKEN, else
// (for the hub on this machine) the hub's own settings file.
std::string chosenToken(const WireOptions& options, const SettingsFile& hubSettings, std::string& error) {
    if (options.tokenOption) {
        auto token = tokenFromStandardInput();
        if (!token || token->empty()) error = "--token reads the token from standard input, which gave none";
        return token.value_or("");
    }
    std::string token = environmentValue("CC_TOKEN");
    if (token.empty() && options.hub.empty()) token = hubSettings.storedToken().value_or("");
    return token;
}

// Where the exporter and (for a hub on another machine) the hooks send.
std::optional<WiringTarget> targetOf(const WireOptions& options, std::string& error) {
    if (options.tokenOption && !options.tokenOption->empty()) {
        error = "--token takes no value: the command line is visible to every user (ps). Pipe the token in "
                "instead: printf '%s' TOKEN | corvane-hub wire --hub URL --token";
        return std::nullopt;
    }
    SettingsFile hubSettings(
        SettingsFile::defaultFolder(environmentValue("XDG_DATA_HOME"), environmentValue("HOME")));
    WiringTarget target{.telemetry = options.telemetry};
    if (options.answer) {
        const double hold = options.hub.empty() ? hubSettings.storedAnswerHold().value_or(kDefaultAnswerHoldSeconds)
                                                : kDefaultAnswerHoldSeconds;
        target.answerTimeout = static_cast<int>(hold) + kAnswerTimeoutMargin;
    }
    target.token = chosenToken(options, hubSettings, error);
    if (!error.empty()) return std::nullopt;
    if (!options.hub.empty()) {
        if (!HttpUrl::parse(options.hub)) {
            error = "--hub must be an http:// or https:// address, for example http://192.168.1.20:8787";
            return std::nullopt;
        }
        if (target.token.empty()) {
            error = "--hub needs the hub's token: pipe it to --token (`corvane-hub control token` prints it on the "
                    "hub's machine), or set CC_TOKEN";
            return std::nullopt;
        }
        target.remoteHubUrl = withoutTrailingSlash(options.hub);
        target.metricsEndpoint = target.remoteHubUrl + "/v1/metrics";
        target.logsEndpoint = target.remoteHubUrl + "/v1/logs";
        return target;
    }
    if (target.token.empty()) {
        target.metricsSkipReason =
            "the hub has no token yet: start it once (" + commandNameOfThisProcess() + "), then run wire again";
    } else {
        const std::string hub = "http://127.0.0.1:" + std::to_string(hubSettings.storedPort().value_or(kDefaultPort));
        target.metricsEndpoint = hub + "/v1/metrics";
        target.logsEndpoint = hub + "/v1/logs";
    }
    return target;
}

// The agent started from this shell inherits its telemetry settings.
std::map<std::string, std::string> telemetryEnvironment() {
    std::map<std::string, std::string> found;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        std::string name(text.substr(0, equals));
        if (name.starts_with("OTEL_") || name == "CLAUDE_CODE_ENABLE_TELEMETRY") {
            found[name] = std::string(text.substr(equals + 1));
        }
    }
    return found;
}

int wire(const WireOptions& options) {
    std::string error;
    auto target = targetOf(options, error);
    auto binary = target ? thisBinaryPath() : std::nullopt;
    if (target && !binary) error = "cannot tell where this corvane-hub binary is (/proc/self/exe)";
    if (!target || !binary) {
        std::cerr << "corvane-hub wire: " << error << "\n";
        return kSettingsUnreadable;
    }
    target->binary = *binary;
    target->environment = telemetryEnvironment();
    auto change = [&](OrderedJson document) { return wireSettings(std::move(document), *target); };
    int status = changeSettingsFile(chosenSettingsPath(options.settings),
                                    {.verb = "wire", .dryRun = options.dryRun, .secret = target->token, .change = change});
    if (status == 0 && !options.dryRun) std::cout << "Check with: " << commandNameOfThisProcess() << " doctor\n";
    return status;
}

}  // namespace

VerbRun defineWire(CLI::App& command) {
    auto options = std::make_shared<WireOptions>();
    command.add_option("--settings", options->settings,
                       "The agent's settings file (default ~/.claude/settings.json; a project's .claude/settings.json)");
    command.add_flag("--dry-run", options->dryRun, "Print what would change and write nothing");
    command.add_option("--hub", options->hub, "A hub on another machine, for example http://192.168.1.20:8787");
    auto tokenValue = std::make_shared<std::string>();
    // A flag: a value is taken only to be refused with why, not as a stray word.
    CLI::Option* token = command.add_option("--token", *tokenValue,
                                            "Read that hub's token from standard input, never from the command "
                                            "line (default: CC_TOKEN, or the local hub's)")
                             ->expected(0, 1)
                             ->type_name("");
    command.add_flag("--telemetry", options->telemetry,
                     "Switch telemetry on for the hub even where CLAUDE_CODE_ENABLE_TELEMETRY=0 switched it off");
    command.add_flag("--answer", options->answer,
                     "Let a paired device answer permission prompts and questions: the PermissionRequest hook waits "
                     "for its answer (unwire takes it out)");
    return [options, token, tokenValue] {
        if (token->count() > 0) options->tokenOption = *tokenValue;
        return wire(*options);
    };
}

}  // namespace corvane
