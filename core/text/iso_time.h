// Times as text: ISO 8601 internet date-time in UTC, as sessions and alerts carry them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// "2026-01-05T10:00:00.250Z": UTC, milliseconds (rounded to nearest), zone "Z".
// Times outside the years 0001..9999, and non-finite ones, are clamped to that range.
std::string isoTimeText(double secondsSince1970);

// Reads "YYYY-MM-DDTHH:MM:SS", optionally with a fraction of a second, followed by
// "Z" or an offset "+HH:MM" / "-HH:MM". Returns seconds since 1970, or none for
// anything else (so callers can treat unreadable text as zero elapsed time).
std::optional<double> parseIsoTime(std::string_view text);

// The same for a time that may be absent: none when absent or unreadable.
std::optional<double> parseIsoTimeIfAny(const std::optional<std::string>& text);

}  // namespace corvane
