// The event journal: every accepted hook body as one line of JSON in
// events.jsonl, read back at start so the board survives a restart.
// File errors never stop the hub: a line that cannot be written is reported
// and lost (the event still takes effect), and the file never keeps a torn
// line that the next one would be glued to.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "corvane_hub/store/private_file.h"

namespace corvane {

// A journal that passed its limit and was cut to its newest lines.
struct JournalCut {
    std::uint64_t before = 0;  // bytes before the cut
    std::uint64_t after = 0;   // bytes kept; equal to `before` when the cut failed
    std::string failure;       // why the cut failed, empty when it did not; the long file stays

    bool operator==(const JournalCut&) const = default;
};

// What reading the journal back found besides its lines.
struct JournalRead {
    std::optional<JournalCut> cut;  // the journal was over its limit
    std::uint64_t tornBytes = 0;    // a torn last line that was cut off

    bool operator==(const JournalRead&) const = default;
};

struct JournalAppend {
    std::error_code error;          // the line was not written, and the file is as it was
    std::optional<JournalCut> cut;  // the append took the file past its limit

    bool operator==(const JournalAppend&) const = default;
};

// What a journal replay found.
struct ReplayCount {
    std::size_t applied = 0;  // events applied to the board
    std::size_t skipped = 0;  // lines that do not decode as a hook event, or are over its limits
    std::uint64_t tornBytes = 0;  // a torn last line (a write cut short) cut off the journal
    bool telemetryUnreadable = false;  // the telemetry checkpoint beside it did not decode

    bool operator==(const ReplayCount&) const = default;
};

class EventLog {
public:
    // Past maxBytes the journal is cut to the lines within its last keptBytes.
    static constexpr std::size_t kMaxBytes = 50'000'000;
    static constexpr std::size_t kKeptBytes = 10'000'000;

    explicit EventLog(std::filesystem::path file, std::size_t maxBytes = kMaxBytes,
                      std::size_t keptBytes = kKeptBytes);

    const std::filesystem::path& file() const { return file_; }
    // The file's size as of the last append, cut or read (0 before any).
    std::uint64_t bytes() const { return bytes_; }

    // Adds `line` and a line feed at the end, creating the file (mode 0600)
    // when it is missing. The file stays open between appends and is opened
    // again once it has been removed or replaced. The line lands whole or not at all: after a failed
    // or short write the file is cut back to its last complete line. When the
    // file then holds more than maxBytes it is cut as at start. Never throws.
    JournalAppend append(std::string_view line);

    // Calls `visit` with each non-empty line, oldest first, without its line
    // feed; nothing when the file is missing or unreadable. Lines are not
    // parsed, and the file is read piece by piece, so memory stays bounded by
    // the longest line. A file over maxBytes is first cut to the lines within
    // its last keptBytes (the first, possibly partial, line there dropped) and
    // replaced atomically; that cut is returned. A last line without its line
    // feed is what a write cut short (a crash) leaves: it is torn, not
    // visited, and cut off the file as append cuts it, unless it is a whole
    // JSON object, which is visited and gets its line feed on disk.
    JournalRead forEachLine(const std::function<void(std::string_view line)>& visit);

private:
    std::optional<JournalCut> cutIfOverLimit(std::uint64_t size);
    bool openForAppend(struct stat& info);

    std::filesystem::path file_;
    std::size_t maxBytes_;
    std::size_t keptBytes_;
    // After a cut that failed (a full disk), the next try waits until the file
    // has grown by keptBytes again, so not every append copies the tail.
    std::uint64_t nextCutAt_ = 0;
    std::uint64_t bytes_ = 0;
    FileDescriptor appendFile_{-1};
    // The last append wrote a whole line and the file was `bytes_` long after
    // it: while it still is, it ends with that line and needs no look for a
    // torn one.
    bool endsWithOwnLine_ = false;
};

// The part of an over-long journal that is kept: its last `kept` bytes from
// just after their first line feed (all of them when they hold none).
std::string_view journalTail(std::string_view content, std::size_t kept);

}  // namespace corvane
