// Showing and writing a change to the agent's settings file.
#include "corvane_hub/cli/client/settings_change.h"

#include <cstdlib>
#include <iostream>

#include "corvane_hub/cli/client/agent_settings_file.h"
#include "corvane_hub/store/private_file.h"

namespace corvane {
namespace {

void printResult(const std::filesystem::path& path, const WiringResult& result, bool dryRun) {
    for (const auto& note : result.notes) std::cout << "note: " << note << "\n";
    if (result.changes.empty()) {
        std::cout << path.string() << ": nothing to change\n";
        return;
    }
    std::cout << path.string() << (dryRun ? ": would change\n" : ":\n");
    for (const auto& line : result.changes) std::cout << "  " << line << "\n";
}

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

// What a written file is like now: where it went, its copy, its privacy.
void printWritten(const AgentSettingsFile& file, const AgentSettingsWrite& write, bool madePrivate) {
    if (file.target != file.path) std::cout << "Written through the link to " << file.target.string() << ".\n";
    if (write.backup) std::cout << "A copy of the file as it was is kept at " << write.backup->string() << ".\n";
    if (madePrivate && (!file.exists || file.mode != kOwnerReadWrite)) {
        std::cout << file.path.string() << " is private to you now (mode "
                  << (file.exists ? modeText(file.mode) + " -> " : std::string()) << modeText(kOwnerReadWrite)
                  << "): it holds the hub's token.\n";
    }
}

}  // namespace

std::filesystem::path chosenSettingsPath(const std::string& given) {
    if (!given.empty()) return given;
    const char* home = std::getenv("HOME");
    return defaultAgentSettingsPath(home ? home : "");
}

int changeSettingsFile(const std::filesystem::path& path, const SettingsChange& change) {
    const std::string prefix = "corvane-hub " + change.verb + ": ";
    for (int merge = 1;; ++merge) {
        auto read = readAgentSettings(path);
        if (!read.file) {
            std::cerr << prefix << read.error << "\nNothing was changed.\n";
            return kSettingsUnreadable;
        }
        const AgentSettingsFile& file = *read.file;
        WiringResult result = change.change(file.document);
        if (result.changes.empty() || change.dryRun) {
            printResult(path, result, change.dryRun);
            if (change.dryRun && !result.changes.empty()) std::cout << "Nothing was written (--dry-run).\n";
            return 0;
        }
        if (file.readOnly) {
            printResult(path, result, /*dryRun=*/true);
            std::cerr << prefix << path.string() << " is read-only (mode " << modeText(file.mode)
                      << "), so it was left as it is. Make it writable (chmod u+w) to " << change.verb
                      << " it, or name another file with --settings.\n";
            return kSettingsNotWritten;
        }
        const std::string text = settingsText(result.settings, file.text);
        const bool madePrivate = !change.secret.empty() && text.find(change.secret) != std::string::npos;
        auto write = writeAgentSettings(file, text, madePrivate);
        if (write.changedMeanwhile) {
            if (merge < kMaxMerges) continue;  // read the new version and merge into it
            std::cerr << prefix << path.string() << " kept changing while it was being written; nothing was "
                      << "changed. Run " << change.verb << " again once it is saved.\n";
            return kSettingsNotWritten;
        }
        printResult(path, result, /*dryRun=*/false);
        if (!write.ok) {
            std::cerr << prefix << write.error << "\n";
            return kSettingsNotWritten;
        }
        printWritten(file, write, madePrivate);
        return 0;
    }
}

}  // namespace corvane
