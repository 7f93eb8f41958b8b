// Log lines and the standard-error sink.
#include "corvane_hub/base/logger.h"

#include <unistd.h>

#include <cerrno>

#include "core/text/iso_time.h"
#include "corvane_hub/base/wall_clock.h"

namespace corvane {
namespace {

void writeToStandardError(std::string_view line) {
    while (!line.empty()) {
        ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nowhere left to say it
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

std::string_view toText(LogLevel level) {
    switch (level) {
        case LogLevel::info: return "info";
        case LogLevel::warn: return "warn";
        case LogLevel::error: return "error";
    }
    return "info";
}

std::string logLine(double now, LogLevel level, std::string_view message) {
    std::string line = isoTimeText(now);
    line += ' ';
    std::string_view name = toText(level);
    line += name;
    // Levels padded to one width, so messages line up.
    line.append(6 - name.size(), ' ');
    // One event, one line: a message never breaks the line structure.
    for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    return line;
}

Logger::Logger(Sink sink, Clock clock, bool verbose)
    : sink_(std::move(sink)), clock_(std::move(clock)), verbose_(verbose) {}

Logger Logger::toStandardError(bool verbose) { return Logger(writeToStandardError, secondsSince1970, verbose); }

void Logger::write(LogLevel level, std::string_view message) const {
    if (!sink_) return;
    sink_(logLine(clock_ ? clock_() : 0, level, message));
}

}  // namespace corvane
