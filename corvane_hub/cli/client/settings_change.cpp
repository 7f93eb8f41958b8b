// Showing and writing a change to the agent's settings file.
#include "corvane_hub/cli/client/settings_change.h"

#include <cstdlib>
#include <iostream>
#include <optional>

#include "core/agent/wiring_record.h"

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

// Where wire puts the hub's token: CC_TOKEN and the exporter's headers.
bool holdsHubToken(const std::string& text) {
    return text.find("x-cc-token=") != std::string::npos || text.find("\"CC_TOKEN\"") != std::string::npos;
}

std::optional<mode_t> modeOfText(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 4) return std::nullopt;
    mode_t mode = 0;
    for (char c : *text) {
        if (c < '0' || c > '7') return std::nullopt;
        mode = mode * 8 + static_cast<mode_t>(c - '0');
    }
    return mode & 0777;
}

// A file made private for the token keeps its old mode in wire's record, so
// that the last unwire gives it back.
void noteModeBefore(OrderedJson& settings, mode_t mode) {
    auto env = settings.find("env");
    if (env == settings.end() || !env->is_object()) return;
    WiringRecord record = WiringRecord::readFrom(settings);
    if (record.modeBefore) return;
    record.modeBefore = modeText(mode);
    record.writeTo(*env);
}

// The mode to give back: the one from before wire, once the token and the
// record have left the file.
std::optional<mode_t> modeToGiveBack(const AgentSettingsFile& file, const OrderedJson& settings,
                                     const std::string& text) {
    auto before = modeOfText(WiringRecord::readFrom(file.document).modeBefore);
    if (!before || holdsHubToken(text) || WiringRecord::readFrom(settings).modeBefore) return std::nullopt;
    return before;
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
        std::string text = settingsText(result.settings, file.text);
        const bool madePrivate = !change.secret.empty() && text.find(change.secret) != std::string::npos;
        if (madePrivate && file.exists && file.mode != kOwnerReadWrite) {
            noteModeBefore(result.settings, file.mode);
            text = settingsText(result.settings, file.text);
        }
        const auto givenBack = madePrivate ? std::nullopt : modeToGiveBack(file, result.settings, text);
        auto write = writeAgentSettings(file, text, madePrivate, givenBack);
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
        if (givenBack && *givenBack != file.mode) {
            std::cout << file.path.string() << " has mode " << modeText(*givenBack)
                      << " again, as before wire: it no longer holds the hub's token.\n";
        }
        return 0;
    }
}

}  // namespace corvane
