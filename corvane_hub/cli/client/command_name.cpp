// Finding this binary on the PATH the way a shell would.
#include "corvane_hub/cli/client/command_name.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/agent/shell_words.h"

namespace corvane {
namespace {

constexpr std::string_view kName = "corvane-hub";

// A file a shell would run: a regular file (after links) it may execute.
bool runnable(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

// The folders of a PATH value in order; an empty entry is the current folder,
// as for a shell, and an empty value has none.
std::vector<std::filesystem::path> pathFolders(std::string_view pathVariable) {
    std::vector<std::filesystem::path> folders;
    std::size_t start = 0;
    while (!pathVariable.empty()) {
        auto colon = pathVariable.find(':', start);
        std::string_view entry = pathVariable.substr(start, colon == std::string_view::npos ? colon : colon - start);
        folders.emplace_back(entry.empty() ? std::string_view(".") : entry);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return folders;
}

}  // namespace

std::string commandName(const std::filesystem::path& binary, std::string_view pathVariable) {
    for (const auto& folder : pathFolders(pathVariable)) {
        auto candidate = folder / kName;
        if (!runnable(candidate)) continue;
        // The first one found is the one that runs: another binary there shadows this one.
        std::error_code error;
        if (std::filesystem::equivalent(candidate, binary, error)) return std::string(kName);
        break;
    }
    return shellQuoted(binary.string());
}

std::string commandNameOfThisProcess() {
    auto binary = thisBinary();
    if (!binary) return std::string(kName);
    const char* path = std::getenv("PATH");
    return commandName(*binary, path ? path : "");
}

std::optional<std::filesystem::path> thisBinary() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

}  // namespace corvane
