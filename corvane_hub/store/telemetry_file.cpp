// Reading and replacing the telemetry checkpoint.
#include "corvane_hub/store/telemetry_file.h"

#include <system_error>

namespace corvane {

TelemetryFile TelemetryFile::besideJournal(const std::filesystem::path& journal) {
    return TelemetryFile(journal.parent_path() / "telemetry.json");
}

TelemetryFile::Read TelemetryFile::read() const {
    std::error_code error;
    if (!std::filesystem::exists(file_, error)) return {};
    restrictToOwner(file_);  // a copy put back by hand may be wider
    auto content = readWholeFile(file_);
    Read read;
    read.checkpoint = content ? decodeTelemetryCheckpoint(*content) : std::nullopt;
    read.unreadable = !read.checkpoint;
    return read;
}

FileWrite TelemetryFile::write(const TelemetryCheckpoint& checkpoint) const {
    return replaceFileAtomically(file_, compactJson(toJson(checkpoint)));
}

}  // namespace corvane
