// Standard input read with poll, so a deadline holds.
#include "corvane_hub/cli/client/standard_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace corvane {

std::optional<std::string> readStandardInput(std::chrono::steady_clock::time_point deadline, std::size_t maxBytes) {
    std::string input;
    char buffer[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        int n = ::poll(&ready, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return input;
        input.append(buffer, static_cast<std::size_t>(got));
        if (input.size() > maxBytes) return std::nullopt;
    }
}

}  // namespace corvane
