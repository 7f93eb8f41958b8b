// Appending to and reading back the JSON Lines journal.
#include "corvane_hub/event_log.h"

#include "corvane_hub/private_file.h"

namespace corvane {

EventLog::EventLog(std::filesystem::path file) : file_(std::move(file)) {}

void EventLog::append(std::string_view line) const {
    // One write per line, so a line is never interleaved with another.
    std::string withFeed;
    withFeed.reserve(line.size() + 1);
    withFeed.append(line);
    withFeed.push_back('\n');
    appendToFile(file_, withFeed);
}

std::string_view journalTail(std::string_view content, std::size_t kept) {
    if (content.size() <= kept) return content;
    std::string_view tail = content.substr(content.size() - kept);
    auto firstFeed = tail.find('\n');
    if (firstFeed == std::string_view::npos) return tail;
    return tail.substr(firstFeed + 1);
}

std::vector<std::string> EventLog::load() const {
    auto content = readWholeFile(file_);
    if (!content) return {};
    restrictToOwner(file_);

    std::string_view kept = *content;
    if (content->size() > kMaxBytes) {
        kept = journalTail(kept, kKeptBytes);
        replaceFileAtomically(file_, kept);
    }
    if (!kept.empty() && kept.back() != '\n') appendToFile(file_, "\n");

    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < kept.size()) {
        auto end = kept.find('\n', start);
        if (end == std::string_view::npos) end = kept.size();
        if (end > start) lines.emplace_back(kept.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace corvane
