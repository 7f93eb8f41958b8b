// How a user runs this binary from a shell, for every text that names one of
// its commands ("`corvane-hub control token` prints it", the usage in
// --help): the bare name only when the shell would find this very binary by
// it, else the binary's own path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// "corvane-hub" when the first corvane-hub a shell finds on `pathVariable`
// ($PATH, folders separated by ':') is `binary` itself (links followed);
// otherwise `binary` as one shell word, quoted when it needs to be.
std::string commandName(const std::filesystem::path& binary, std::string_view pathVariable);

// The same for this process, from /proc/self/exe and $PATH; "corvane-hub"
// when the binary cannot be told.
std::string commandNameOfThisProcess();

// This program's own file, from /proc/self/exe; none when it cannot be read.
std::optional<std::filesystem::path> thisBinary();

}  // namespace corvane
