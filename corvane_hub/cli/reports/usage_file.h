// `usage` with no hub running: the report read from this user's history file
// itself, as the hub would have answered it (bar the quota's projection, which
// needs the live quota).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/text/json_values.h"
#include "corvane_hub/history/usage_history.h"

namespace corvane {

struct UsageFileRead {
    std::optional<Json> report;  // the report's JSON, as /api/usage answers it
    std::string failure;         // why there is none: no file, or one that cannot be read
};

// Reads the history file of the settings folder `folder`, read-only, with the
// budgets of its settings file.
UsageFileRead readUsageFile(const std::filesystem::path& folder, const UsageQuery& query, double now);

}  // namespace corvane
