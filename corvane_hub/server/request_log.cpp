// Formatting the request log line.
#include "corvane_hub/server/request_log.h"

#include <cstdio>

#include "corvane_hub/net/http_request.h"

namespace corvane {

std::string requestLogText(std::string_view method, std::string_view target, int status, std::size_t bytesIn,
                           std::size_t bytesOut, double milliseconds) {
    static constexpr std::size_t kShownPath = 120;
    auto printable = [](std::string_view text) {
        std::string shown(text);
        for (char& c : shown) {
            if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) c = '?';
        }
        return shown.empty() ? std::string("-") : shown;
    };
    std::string_view path = targetPath(target);
    std::string line = printable(method.substr(0, 16)) + " " + printable(path.substr(0, kShownPath));
    if (path.size() > kShownPath) line += "...";
    char timing[32];
    std::snprintf(timing, sizeof timing, "%.1f", milliseconds);
    line += " " + std::to_string(status) + ", " + std::to_string(bytesIn) + " bytes in, " + std::to_string(bytesOut) +
            " out, " + timing + " ms";
    return line;
}

}  // namespace corvane
