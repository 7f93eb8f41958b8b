// The line the --verbose log writes for each request: what it asked and how
// it went, never its body, its query or its headers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// A request as the --verbose log shows it: "POST /webhooks/claude 200, 312
// bytes in, 11 out, 0.4 ms". The query is left out (it may carry anything), the
// path is cut to 120 bytes and anything unprintable becomes "?".
std::string requestLogText(std::string_view method, std::string_view target, int status, std::size_t bytesIn,
                           std::size_t bytesOut, double milliseconds);

}  // namespace corvane
