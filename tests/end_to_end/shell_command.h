// Runs a command line the way an agent runs its hooks: through /bin/sh -c,
// with a body on standard input and a given environment.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace corvane::test {

struct ShellResult {
    std::optional<int> exitStatus;  // none when it ran out of time (it is then killed)
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

// Exactly `environment` (no other variable) and `input` as standard input.
ShellResult runShell(const std::string& command, const std::string& input,
                     const std::map<std::string, std::string>& environment,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace corvane::test
