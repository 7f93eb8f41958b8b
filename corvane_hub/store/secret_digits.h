// Random secrets the hub makes for itself: the token senders give and the key
// screens give, drawn from the kernel's secure source.
#pragma once

#include <cstddef>
#include <string>

namespace corvane {

// `count` lower-case hexadecimal digits, each drawn independently and
// uniformly. Ends the process when the system has no secure source: there is
// no safe secret to make without one.
std::string randomHexDigits(std::size_t count);

}  // namespace corvane
