// Inflating a gzip request body (Content-Encoding: gzip, as OpenTelemetry
// exporters send when compression is on) with a cap on the inflated size, so a
// small body cannot expand into unbounded memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace corvane {

enum class InflateFailure {
    tooLarge,  // inflates to more than the cap
    corrupt,   // not gzip, damaged, cut short, or followed by other bytes
};

// The inflated bytes of `body` (one gzip member, or several one after the
// other), or why not. Stops as soon as the output would pass `maxSize`.
std::variant<std::string, InflateFailure> inflateGzip(std::string_view body, std::size_t maxSize);

}  // namespace corvane
