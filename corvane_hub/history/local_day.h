// Days in the user's time zone (TZ, else the system's), as the usage history
// files them: "2026-01-05".
#pragma once

#include <optional>
#include <string>

namespace corvane {

// The local day a time (seconds since 1970) falls on.
std::string localDayOf(double secondsSince1970);
// The local day `days` days after the one `secondsSince1970` falls on (before, when negative).
std::string localDayShifted(double secondsSince1970, int days);
// The Monday of the local week, and the first of the local month, that the time falls in.
std::string localWeekStart(double secondsSince1970);
std::string localMonthStart(double secondsSince1970);
// When a local day ("2026-01-05") begins, in seconds since 1970; none for text that is no day.
std::optional<double> localDayStart(const std::string& day);
// Whether the text is a day of the form 2026-01-05 that exists.
bool isDayText(const std::string& text);

}  // namespace corvane
