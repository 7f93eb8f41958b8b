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

// --settings when given, else the user's agent settings file ($HOME/.claude/settings.json).
std::filesystem::path chosenSettingsPath(const std::string& given);

// Reads `path`, changes its document with `change` and, unless `dryRun`,
// writes it back when something changed; prints each change and note on
// standard output and errors on standard error. Exit status: 0 done (or
// nothing to do), kSettingsNotWritten when writing failed, kSettingsUnreadable
// when the file could not be read or is not valid JSON (it is left untouched).
int changeSettingsFile(const std::filesystem::path& path, bool dryRun, const std::string& verb,
                       const std::function<WiringResult(OrderedJson)>& change);

}  // namespace corvane
