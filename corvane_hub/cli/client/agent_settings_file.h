// The agent's settings file as `wire`, `unwire` and `doctor` use it: read and
// parsed with the user's key order, and written back without costing the user
// anything: through symbolic links (also one whose file does not exist yet)
// to the file they name, never over a file the user made read-only, not over
// a change made since it was read, and with a copy of each version replaced
// (the newest three are kept).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/agent/agent_wiring.h"

namespace corvane {

struct AgentSettingsFile {
    std::filesystem::path path;    // as named
    std::filesystem::path target;  // the file its symbolic links lead to, which is read and written
    bool exists = false;
    bool readOnly = false;  // it exists and its owner may not write it
    std::string text;       // as read; empty when the file does not exist
    OrderedJson document = OrderedJson::object();
    mode_t mode = 0600;  // the file's own; a new file gets 0600
};

struct AgentSettingsRead {
    std::optional<AgentSettingsFile> file;
    std::string error;  // "~/.claude/settings.json is not valid JSON: line 3, column 5: ..."
};

// The user's agent settings: $HOME/.claude/settings.json.
std::filesystem::path defaultAgentSettingsPath(const std::string& home);

// The file a chain of symbolic links from `path` ends at (`path` itself when
// it is no link); the file a dangling link names when it does not exist.
// None for a loop or a chain of more than 40 links.
std::optional<std::filesystem::path> linkTarget(const std::filesystem::path& path);

// The file's document; a missing file is an empty document. An error for a
// file that cannot be read, is not valid JSON (naming the line) or does not
// hold a JSON object, and for a loop of links.
AgentSettingsRead readAgentSettings(const std::filesystem::path& path);

// The copies of earlier versions beside `path`, oldest first:
// "<path>.corvane-backup-<UTC time>" (the single "<path>.corvane-backup" of
// earlier versions is not one of them and is left alone).
std::vector<std::filesystem::path> backupsOf(const std::filesystem::path& path);
inline constexpr std::size_t kKeptBackups = 3;

struct AgentSettingsWrite {
    bool ok = false;
    bool changedMeanwhile = false;  // the file is no longer what was read: nothing was written
    std::optional<std::filesystem::path> backup;  // the copy made of the version replaced
    std::string error;
};

// Replaces the file's content with `text`, atomically, keeping its mode, or
// with mode 0600 when `makePrivate` (and for a new file), or with `givenBack`
// when set (the mode it had before it was made private). Just before, the
// file is read again: when it changed since `file` was read, nothing is
// written. An existing file is first copied to a new backup (mode 0600),
// and only the newest kKeptBackups stay.
AgentSettingsWrite writeAgentSettings(const AgentSettingsFile& file, const std::string& text, bool makePrivate,
                                      std::optional<mode_t> givenBack = std::nullopt);

}  // namespace corvane
