// Reading a verb's standard input whole, within a deadline: the agent writes
// a hook's body and closes the pipe, but a verb must never hang on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace corvane {

// Everything up to the end of input; none when the deadline passes first, on
// a read error, or past `maxBytes`.
std::optional<std::string> readStandardInput(std::chrono::steady_clock::time_point deadline, std::size_t maxBytes);

}  // namespace corvane
