// The verbs read their settings from the environment by this one helper.
#pragma once

#include <cstdlib>
#include <string>

namespace corvane {

// The value of environment variable `name`; empty text when it is unset.
inline std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace corvane
