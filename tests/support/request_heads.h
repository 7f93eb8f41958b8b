// Request heads as the parser hands them to the server's checks, built in a
// line, and the hub's names the route tests use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane_hub/net/allowed_hosts.h"
#include "corvane_hub/net/http_request.h"

namespace corvane::test {

inline HttpRequest head(std::string method, std::string target,
                        std::vector<std::pair<std::string, std::string>> headers = {},
                        std::optional<std::uint64_t> contentLength = std::nullopt) {
    HttpRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.headers = std::move(headers);
    r.contentLength = contentLength;
    return r;
}

inline const std::vector<std::pair<std::string, std::string>> kUpgrade = {
    {"host", "hub.local:8787"}, {"connection", "keep-alive, Upgrade"}, {"upgrade", "websocket"}};

// The names this machine answers to, besides IP literals and localhost.
inline const AllowedHosts kHosts({"hub.local"});

inline std::vector<std::pair<std::string, std::string>> upgradeWithHost(std::string host) {
    return {{"host", std::move(host)}, {"connection", "Upgrade"}, {"upgrade", "websocket"}};
}

}  // namespace corvane::test
