// The statusline verb. The agent runs the status line command with its JSON
// on standard input and shows what it prints; it cancels a command still
// running when the next update starts. So the post to the hub runs in a
// detached child of its own session, which that cancelling cannot reach, and
// the line comes from the user's own command when `wire` chained one.
#include "corvane_hub/cli/statusline.h"

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/agent/status_line_text.h"
#include "core/text/json_values.h"
#include "corvane_hub/cli/client/hub_client.h"
#include "corvane_hub/cli/client/standard_input.h"

extern char** environ;

namespace corvane {
namespace {

constexpr auto kReadInputWithin = std::chrono::seconds(1);
constexpr auto kPostWithin = std::chrono::seconds(3);
// Far above any status line input; the hub refuses more than 64000 bytes anyway.
constexpr std::size_t kMaxInputBytes = 1024 * 1024;

// Posts `input` from a child in a session of its own with its standard
// streams on /dev/null; returns at once in this process.
void postDetached(const std::string& input) {
    auto hub = findHub(HubClientEnvironment::fromProcess());
    if (!hub) return;
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child != 0) return;  // this process, also when fork failed: the line still gets printed
    ::setsid();
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    hubRequest(*hub, "POST", "/statusline", input, std::chrono::steady_clock::now() + kPostWithin);
    ::_exit(0);
}

// Runs the user's own status line command through /bin/sh with `input` on its
// standard input and this process's output; gives its exit status.
int runChained(const std::string& command, const std::string& input) {
    // An in-memory file as standard input: the command may read all of it, part
    // of it or none of it without anyone blocking on a pipe.
    int inputFile = ::memfd_create("statusline-input", MFD_CLOEXEC);
    if (inputFile < 0) return 1;
    bool written = ::write(inputFile, input.data(), input.size()) == static_cast<ssize_t>(input.size()) &&
                   ::lseek(inputFile, 0, SEEK_SET) == 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inputFile, STDIN_FILENO);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t child = -1;
    std::fflush(stdout);
    int failed = written ? ::posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ)
                         : 1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(inputFile);
    if (failed != 0) return 1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int showStatusLine(const std::optional<std::string>& chained) {
    auto input = readStandardInput(std::chrono::steady_clock::now() + kReadInputWithin, kMaxInputBytes).value_or("");
    if (!input.empty()) postDetached(input);
    if (chained && !chained->empty()) return runChained(*chained, input);
    std::printf("%s\n", statusLineText(parseJson(input).value_or(Json())).c_str());
    return 0;
}

}  // namespace

VerbRun defineStatusline(CLI::App& command) {
    auto chained = std::make_shared<std::string>();
    CLI::Option* option = command.add_option(
        "--chain", *chained, "Your own status line command: it runs with the same input and prints the line");
    return [chained, option] {
        return showStatusLine(option->count() > 0 ? std::optional(*chained) : std::nullopt);
    };
}

}  // namespace corvane
