// The ASCII case and blank rules of protocol texts (header names and values,
// host names, media types): never the locale's, which could fold other bytes.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

char asciiLower(char c);
std::string asciiLowerCase(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Without the spaces and tabs around it.
std::string_view trimmedBlanks(std::string_view text);

// Whether a comma-separated list ("keep-alive, Upgrade") holds `token`,
// compared without regard to case.
bool listsToken(std::string_view list, std::string_view token);

}  // namespace corvane
