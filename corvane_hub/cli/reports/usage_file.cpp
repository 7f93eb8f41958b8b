// Reading the history file without the hub.
#include "corvane_hub/cli/reports/usage_file.h"

#include "core/usage/budget.h"
#include "corvane_hub/history/usage_reading.h"
#include "corvane_hub/history/usage_store.h"
#include "corvane_hub/store/settings_file.h"

namespace corvane {

UsageFileRead readUsageFile(const std::filesystem::path& folder, const UsageQuery& query, double now) {
    const SettingsFile settings(folder);
    const std::filesystem::path file = settings.usageFile();
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        return {std::nullopt, "there is no usage history yet: " + file.string() + " does not exist"};
    }
    UsageStore::Opened opened = UsageStore::openToRead(file);
    if (!opened.store) return {std::nullopt, "cannot read " + file.string() + ": " + opened.failure};
    UsageReading read = readUsageReport(*opened.store, query, budgetsFromJson(settings.storedBudgets()), now);
    if (!read.report) return {std::nullopt, "cannot read " + file.string() + ": " + read.failure};
    return {toJson(*read.report), ""};
}

}  // namespace corvane
