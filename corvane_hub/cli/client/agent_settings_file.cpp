// Reading and writing the agent's settings file.
#include "corvane_hub/cli/client/agent_settings_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>

#include "corvane_hub/store/private_file.h"

namespace corvane {
namespace {

constexpr mode_t kModeBits = 07777;
// As the kernel's own limit on a path's links.
constexpr int kMaxLinks = 40;

std::string backupPrefix(const std::filesystem::path& path) { return path.filename().string() + ".corvane-backup-"; }

// "20261213T152004.113Z": sorts as it happened.
std::string backupTime() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
    char withMillis[40];
    std::snprintf(withMillis, sizeof withMillis, "%s.%03dZ", text, static_cast<int>(millis));
    return withMillis;
}

// A copy of the version about to be replaced, and no more than the newest few.
std::optional<std::string> keepBackup(const AgentSettingsFile& file, std::filesystem::path& backup) {
    const std::string name = backupPrefix(file.path) + backupTime();
    backup = file.path.parent_path() / name;
    std::error_code error;
    for (int again = 2; std::filesystem::exists(backup, error); ++again) {
        backup = file.path.parent_path() / (name + "-" + std::to_string(again));
    }
    // Private whatever the file's mode: an earlier version may hold the hub's token.
    if (auto copied = replaceFileAtomically(backup, file.text, kOwnerReadWrite); !copied) {
        return "cannot keep a copy of the settings: " + copied.failure;
    }
    auto backups = backupsOf(file.path);
    for (std::size_t i = 0; i + kKeptBackups < backups.size(); ++i) std::filesystem::remove(backups[i], error);
    return std::nullopt;
}

}  // namespace

std::filesystem::path defaultAgentSettingsPath(const std::string& home) {
    return std::filesystem::path(home) / ".claude" / "settings.json";
}

std::optional<std::filesystem::path> linkTarget(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error))) return current;
        auto next = std::filesystem::read_symlink(current, error);
        if (error) return std::nullopt;
        current = next.is_absolute() ? next : (current.parent_path() / next).lexically_normal();
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> backupsOf(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> backups;
    const std::string prefix = backupPrefix(path);
    std::error_code error;
    auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename().string().starts_with(prefix)) backups.push_back(entry.path());
    }
    std::sort(backups.begin(), backups.end());
    return backups;
}

AgentSettingsRead readAgentSettings(const std::filesystem::path& path) {
    AgentSettingsRead read;
    AgentSettingsFile file;
    file.path = path;
    auto target = linkTarget(path);
    if (!target) {
        read.error = path.string() + " cannot be read: too many symbolic links (a loop?)";
        return read;
    }
    file.target = *target;
    struct stat info {};
    if (::stat(file.target.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            read.error = path.string() + " cannot be read: " + std::strerror(errno);
            return read;
        }
        read.file = std::move(file);
        return read;
    }
    auto text = readWholeFile(file.target);
    if (!text) {
        read.error = path.string() + " cannot be read";
        return read;
    }
    file.exists = true;
    file.mode = info.st_mode & kModeBits;
    file.readOnly = (info.st_mode & S_IWUSR) == 0 || ::access(file.target.c_str(), W_OK) != 0;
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

AgentSettingsWrite writeAgentSettings(const AgentSettingsFile& file, const std::string& text, bool makePrivate,
                                      std::optional<mode_t> givenBack) {
    AgentSettingsWrite write;
    // The user's editor may have saved meanwhile: their change must not be lost.
    auto now = readWholeFile(file.target);
    if (now.has_value() != file.exists || (now && *now != file.text)) {
        write.changedMeanwhile = true;
        return write;
    }
    if (file.exists) {
        std::filesystem::path backup;
        if (auto failure = keepBackup(file, backup)) {
            write.error = *failure;
            return write;
        }
        write.backup = backup;
    } else {
        std::error_code error;
        std::filesystem::create_directories(file.target.parent_path(), error);
        if (error) {
            write.error = "cannot make " + file.target.parent_path().string() + ": " + error.message();
            return write;
        }
    }
    mode_t mode = makePrivate || !file.exists ? kOwnerReadWrite : givenBack.value_or(file.mode);
    if (auto written = replaceFileAtomically(file.target, text, mode); !written) {
        write.error = written.failure;
        return write;
    }
    write.ok = true;
    return write;
}

}  // namespace corvane
