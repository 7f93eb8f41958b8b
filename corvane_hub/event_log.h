// The event journal: every accepted hook body as one line of JSON in
// events.jsonl, read back at start so the board survives a restart.
// A value type holding only the file's path; file errors are ignored by design
// (a line that cannot be written is lost, the event still takes effect).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class EventLog {
public:
    // Past this size `load` cuts the journal to its last kKeptBytes.
    static constexpr std::size_t kMaxBytes = 50'000'000;
    static constexpr std::size_t kKeptBytes = 10'000'000;

    explicit EventLog(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    // Adds `line` and a line feed at the end, creating the file (mode 0600)
    // when it is missing. Never fails.
    void append(std::string_view line) const;

    // The file's non-empty lines, oldest first, without their line feeds; empty
    // when the file is missing or unreadable. Lines are not parsed. A file over
    // kMaxBytes is first cut to the lines within its last kKeptBytes (the
    // first, possibly partial, line there dropped) and replaced atomically.
    // A last line without its line feed gets one on disk, so the next append
    // starts a line of its own instead of damaging that one.
    std::vector<std::string> load() const;

private:
    std::filesystem::path file_;
};

// The part of an over-long journal that is kept: its last `kept` bytes from
// just after their first line feed (all of them when they hold none).
std::string_view journalTail(std::string_view content, std::size_t kept);

}  // namespace corvane
