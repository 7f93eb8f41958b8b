// SHA-256 (FIPS 180-4), for keeping a device's answering key only as its
// digest: a settings folder that leaks must not hand out the right to answer.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace corvane
