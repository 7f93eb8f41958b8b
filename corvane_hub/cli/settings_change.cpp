// Showing and writing a change to the agent's settings file.
#include "corvane_hub/cli/settings_change.h"

#include <cstdlib>
#include <iostream>

#include "corvane_hub/cli/agent_settings_file.h"

namespace corvane {

std::filesystem::path chosenSettingsPath(const std::string& given) {
    if (!given.empty()) return given;
    const char* home = std::getenv("HOME");
    return defaultAgentSettingsPath(home ? home : "");
}

int changeSettingsFile(const std::filesystem::path& path, bool dryRun, const std::string& verb,
                       const std::function<WiringResult(OrderedJson)>& change) {
    auto read = readAgentSettings(path);
    if (!read.file) {
        std::cerr << "corvane-hub " << verb << ": " << read.error << "\nNothing was changed.\n";
        return kSettingsUnreadable;
    }
    const AgentSettingsFile& file = *read.file;
    WiringResult result = change(file.document);
    for (const auto& note : result.notes) std::cout << "note: " << note << "\n";
    if (result.changes.empty()) {
        std::cout << path.string() << ": nothing to change\n";
        return 0;
    }
    std::cout << path.string() << (dryRun ? ": would change\n" : ":\n");
    for (const auto& line : result.changes) std::cout << "  " << line << "\n";
    if (dryRun) {
        std::cout << "Nothing was written (--dry-run).\n";
        return 0;
    }
    auto write = writeAgentSettings(file, settingsText(result.settings, file.text));
    if (!write.ok) {
        std::cerr << "corvane-hub " << verb << ": " << write.error << "\n";
        return kSettingsNotWritten;
    }
    if (write.backedUp) std::cout << "The original is kept at " << backupPathOf(path).string() << ".\n";
    return 0;
}

}  // namespace corvane
