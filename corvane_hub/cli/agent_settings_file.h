// The agent's settings file as `wire`, `unwire` and `doctor` use it: read and
// parsed with the user's key order, and written back safely: a copy of the
// original kept once, the new text put in place atomically with the file's own
// mode, and through a symbolic link to the file it names.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/agent/agent_wiring.h"

namespace corvane {

struct AgentSettingsFile {
    std::filesystem::path path;  // as named
    bool exists = false;
    std::string text;  // as read; empty when the file does not exist
    OrderedJson document = OrderedJson::object();
    mode_t mode = 0600;  // the file's own; a new file gets 0600, as it holds the token
};

struct AgentSettingsRead {
    std::optional<AgentSettingsFile> file;
    std::string error;  // "~/.claude/settings.json is not valid JSON: line 3, column 5: ..."
};

// The user's agent settings: $HOME/.claude/settings.json.
std::filesystem::path defaultAgentSettingsPath(const std::string& home);

// The file's document; a missing file is an empty document. An error for a
// file that cannot be read, is not valid JSON (naming the line) or does not
// hold a JSON object.
AgentSettingsRead readAgentSettings(const std::filesystem::path& path);

// Where the copy of the original is kept: "<path>.corvane-backup".
std::filesystem::path backupPathOf(const std::filesystem::path& path);

struct AgentSettingsWrite {
    bool ok = false;
    bool backedUp = false;  // a copy of the original was made just now
    std::string error;
};

// Replaces the file's content with `text`. Before the first change of an
// existing file, its original is copied to backupPathOf(path) (an older copy
// is kept as it is).
AgentSettingsWrite writeAgentSettings(const AgentSettingsFile& file, const std::string& text);

}  // namespace corvane
