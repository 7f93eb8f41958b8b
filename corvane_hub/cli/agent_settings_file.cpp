// Reading and writing the agent's settings file.
#include "corvane_hub/cli/agent_settings_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "corvane_hub/store/private_file.h"

namespace corvane {
namespace {

constexpr mode_t kNewFileMode = 0600;
constexpr mode_t kModeBits = 07777;

// The file a symbolic link names, so a linked settings file (kept with the
// user's dotfiles, say) is changed where it lives and the link stays.
std::filesystem::path writeTarget(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved;
}

}  // namespace

std::filesystem::path defaultAgentSettingsPath(const std::string& home) {
    return std::filesystem::path(home) / ".claude" / "settings.json";
}

std::filesystem::path backupPathOf(const std::filesystem::path& path) {
    return std::filesystem::path(path.string() + ".corvane-backup");
}

AgentSettingsRead readAgentSettings(const std::filesystem::path& path) {
    AgentSettingsRead read;
    AgentSettingsFile file;
    file.path = path;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            read.error = path.string() + " cannot be read: " + std::strerror(errno);
            return read;
        }
        read.file = std::move(file);
        return read;
    }
    auto text = readWholeFile(path);
    if (!text) {
        read.error = path.string() + " cannot be read";
        return read;
    }
    file.exists = true;
    file.mode = info.st_mode & kModeBits;
    file.text = std::move(*text);
    if (file.text.find_first_not_of(" \t\r\n") == std::string::npos) {
        // An empty file holds no settings yet.
        read.file = std::move(file);
        return read;
    }
    auto parsed = parseSettings(file.text);
    if (!parsed.document) {
        read.error = path.string() + " is not valid JSON: " + parsed.error;
        return read;
    }
    file.document = std::move(*parsed.document);
    read.file = std::move(file);
    return read;
}

AgentSettingsWrite writeAgentSettings(const AgentSettingsFile& file, const std::string& text) {
    AgentSettingsWrite write;
    const auto target = writeTarget(file.path);
    if (file.exists) {
        const auto backup = backupPathOf(file.path);
        std::error_code error;
        if (!std::filesystem::exists(backup, error)) {
            if (auto copied = replaceFileAtomically(backup, file.text, file.mode); !copied) {
                write.error = "cannot keep a copy of the settings: " + copied.failure;
                return write;
            }
            write.backedUp = true;
        }
    } else {
        std::error_code error;
        std::filesystem::create_directories(target.parent_path(), error);
        if (error) {
            write.error = "cannot make " + target.parent_path().string() + ": " + error.message();
            return write;
        }
    }
    if (auto written = replaceFileAtomically(target, text, file.exists ? file.mode : kNewFileMode); !written) {
        write.error = written.failure;
        return write;
    }
    write.ok = true;
    return write;
}

}  // namespace corvane
