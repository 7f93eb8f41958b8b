// The hub's log: one line per notable event on standard error, with an ISO
// time and a level, so systemd's journal (or a terminal) keeps it. A small
// value that whoever logs holds a copy of; nothing global.
//
// Never logs a request body, a token or a key: callers pass only what is safe
// to show. Lines are written with one write each, so lines from several
// threads never interleave.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvane {

enum class LogLevel { info, warn, error };

std::string_view toText(LogLevel level);

class Logger {
public:
    // Receives each whole line, line feed included.
    using Sink = std::function<void(std::string_view line)>;
    // Seconds since 1970, for the line's time.
    using Clock = std::function<double()>;

    // Writes nothing: for tests and for code that runs before the hub knows
    // where its log goes.
    Logger() = default;
    Logger(Sink sink, Clock clock, bool verbose = false);

    // Lines on standard error, stamped by the wall clock.
    static Logger toStandardError(bool verbose);

    void info(std::string_view message) const { write(LogLevel::info, message); }
    void warn(std::string_view message) const { write(LogLevel::warn, message); }
    void error(std::string_view message) const { write(LogLevel::error, message); }
    void write(LogLevel level, std::string_view message) const;

    // --verbose: one line per request as well.
    bool verbose() const { return verbose_; }

private:
    Sink sink_;
    Clock clock_;
    bool verbose_ = false;
};

// "2026-12-13T13:54:52.123Z warn  journal cannot be written: No space left on device\n"
std::string logLine(double now, LogLevel level, std::string_view message);

}  // namespace corvane
