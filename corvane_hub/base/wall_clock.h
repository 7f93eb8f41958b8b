// The one reading of the system clock the application makes: seconds since
// 1970, the time base of every record. The core never reads a clock.
#pragma once

#include <chrono>

namespace corvane {

inline double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace corvane
