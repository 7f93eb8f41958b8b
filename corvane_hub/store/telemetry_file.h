// The telemetry checkpoint (core/board/telemetry_checkpoint.h) beside the
// journal: telemetry.json, private to the user (mode 0600), written whole
// through a temporary file and renamed, so a crash leaves the old checkpoint
// or the new one, never half of one.
#pragma once

#include <filesystem>
#include <optional>

#include "core/board/telemetry_checkpoint.h"
#include "corvane_hub/store/private_file.h"

namespace corvane {

class TelemetryFile {
public:
    explicit TelemetryFile(std::filesystem::path file) : file_(std::move(file)) {}
    // The checkpoint that belongs to the journal `journal`: in its folder.
    static TelemetryFile besideJournal(const std::filesystem::path& journal);

    const std::filesystem::path& file() const { return file_; }

    struct Read {
        std::optional<TelemetryCheckpoint> checkpoint;
        bool unreadable = false;  // a file is there, but it does not decode
    };
    // Neither a checkpoint nor `unreadable` when there is no file.
    Read read() const;
    FileWrite write(const TelemetryCheckpoint& checkpoint) const;

private:
    std::filesystem::path file_;
};

}  // namespace corvane
