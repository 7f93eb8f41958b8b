// Times as this machine's clock shows them, for what the verbs print.
#pragma once

#include <string>

namespace corvane {

// "14:05:09" in local time; with the month and day ("Dec 13 14:05") when
// the time lies on another day than `now`.
std::string localClockText(double secondsSince1970, double now);

}  // namespace corvane
