// The path by which the agent's settings name this binary. It must survive an
// upgrade: the path the user ran (~/.local/bin/corvane-hub, /usr/bin/corvane-hub),
// never where symbolic links resolve to (a versioned folder that the next
// version replaces).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// `argv0` made absolute against `workingFolder` when it holds a "/" (links
// kept, "." and ".." folded), else the first folder of `pathVariable` (a
// PATH value) where it is an executable file. None when neither is found, or
// when what was found is not `running` (the program actually running).
std::optional<std::filesystem::path> pathRunBy(std::string_view argv0, std::string_view pathVariable,
                                               const std::filesystem::path& workingFolder,
                                               const std::filesystem::path& running);

// This process's binary: pathRunBy for its own argv[0], PATH and working
// folder, else /proc/self/exe as the system resolved it. None when even that
// cannot be read.
std::optional<std::string> thisBinaryPath();

}  // namespace corvane
