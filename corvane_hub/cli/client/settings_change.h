// What wire and unwire share: which settings file, and how a change to it is
// shown, tried (--dry-run) or written.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/agent/agent_wiring.h"

namespace corvane {

// Exit statuses of wire and unwire.
inline constexpr int kSettingsNotWritten = 1;
inline constexpr int kSettingsUnreadable = 2;

// How many times a change is merged again into a file that changed while it
// was being written, before giving up.
inline constexpr int kMaxMerges = 3;

// --settings when given, else the user's agent settings file ($HOME/.claude/settings.json).
std::filesystem::path chosenSettingsPath(const std::string& given);

struct SettingsChange {
    std::string verb;    // "wire" or "unwire", for messages
    bool dryRun = false;
    // The hub's token: a file that holds it after the change is written with
    // mode 0600, and says so. Empty: the file keeps its mode.
    std::string secret;
    // Changes the document; called again when the file changed meanwhile.
    std::function<WiringResult(OrderedJson)> change;
};

// Reads `path`, changes its document and, unless `dryRun`, writes it back
// when something changed (agent_settings_file.h: through links, never over a
// read-only file, merged again when it changed meanwhile, with a backup);
// prints each change and note on standard output and errors on standard
// error. Exit status: 0 done (or nothing to do), kSettingsNotWritten when it
// could not be written (read-only, an error, or it kept changing),
// kSettingsUnreadable when it could not be read or is not valid JSON (it is
// left untouched).
int changeSettingsFile(const std::filesystem::path& path, const SettingsChange& change);

}  // namespace corvane
