// Runs the real corvane-hub binary for a test: its own data folder, a free
// loopback port, standard error captured, stopped by a signal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

// A port nobody listens on right now (bound once and released).
std::uint16_t freeLoopbackPort();

// Limits on open descriptors to start the hub with.
struct DescriptorLimits {
    std::uint64_t soft = 0;
    std::optional<std::uint64_t> hard;  // none: as this process has it
};

class HubProcess {
public:
    // Environment for the hub: XDG_DATA_HOME and HOME point into `dataHome`;
    // each entry of `environment` is set (an empty value sets it empty), and
    // CC_PORT / CC_TOKEN / CC_CONTROL_TOKEN / CC_NOTIFY_URL are unset unless given there.
    // `arguments` follow the program's name; `descriptors`, when given, are
    // its open-file limits; `binary` is the hub's program.
    HubProcess(const std::filesystem::path& dataHome, std::map<std::string, std::string> environment,
               std::vector<std::string> arguments = {}, std::optional<DescriptorLimits> descriptors = std::nullopt,
               const std::filesystem::path& binary = CORVANE_HUB_BINARY);
    ~HubProcess();
    HubProcess(const HubProcess&) = delete;
    HubProcess& operator=(const HubProcess&) = delete;

    // True once a connection to 127.0.0.1:`port` succeeds; false if the
    // process ended first or the time ran out.
    bool waitUntilListening(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends `signal` and waits for the exit; see waitForExit.
    std::optional<int> stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The exit status, or 128 + signal when a signal ended it; none on timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // What the process wrote to standard error (complete once it has exited).
    std::string standardError();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stderrPipe_ = -1;
    std::string stderrText_;
};

// How a run of the binary to its end went.
struct CommandRun {
    std::optional<int> exitCode;  // none when it did not end in time
    std::string out;              // standard output
    std::string err;              // standard error
};

// Runs corvane-hub with `arguments` to its end, in the environment a
// HubProcess of `dataHome` gets (so a verb finds that hub's settings file).
CommandRun runHubCommand(const std::filesystem::path& dataHome, std::vector<std::string> arguments,
                         std::map<std::string, std::string> environment = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace corvane::test
