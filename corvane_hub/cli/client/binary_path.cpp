// Finding the path this binary was run by.
#include "corvane_hub/cli/client/binary_path.h"

#include <unistd.h>

#include <cstdlib>

#include "corvane_hub/store/private_file.h"

namespace corvane {
namespace {

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

}  // namespace

std::optional<std::filesystem::path> pathRunBy(std::string_view argv0, std::string_view pathVariable,
                                               const std::filesystem::path& workingFolder,
                                               const std::filesystem::path& running) {
    std::optional<std::filesystem::path> found;
    if (argv0.find('/') != std::string_view::npos) {
        found = (workingFolder / std::filesystem::path(argv0)).lexically_normal();
    } else if (!argv0.empty()) {
        while (!found && !pathVariable.empty()) {
            auto colon = pathVariable.find(':');
            std::string_view folder = pathVariable.substr(0, colon);
            pathVariable = colon == std::string_view::npos ? std::string_view() : pathVariable.substr(colon + 1);
            // An empty entry means the working folder, as for the shell.
            std::filesystem::path candidate = (folder.empty() ? workingFolder : std::filesystem::path(folder)) / argv0;
            if (candidate.is_relative()) candidate = workingFolder / candidate;
            if (isExecutableFile(candidate)) found = candidate.lexically_normal();
        }
    }
    if (!found || !sameFile(*found, running)) return std::nullopt;
    return found;
}

std::optional<std::string> thisBinaryPath() {
    std::error_code error;
    auto running = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    // argv[0] is the first NUL-terminated word of the command line.
    auto commandLine = readWholeFile("/proc/self/cmdline").value_or("");
    std::string argv0 = commandLine.substr(0, commandLine.find('\0'));
    const char* path = std::getenv("PATH");
    auto workingFolder = std::filesystem::current_path(error);
    if (!error) {
        if (auto ran = pathRunBy(argv0, path ? path : "", workingFolder, running)) return ran->string();
    }
    return running.string();
}

}  // namespace corvane
