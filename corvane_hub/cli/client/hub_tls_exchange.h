// https for the verbs that reach a hub behind a TLS front (`wire --hub
// https://…`): the request goes over a connected socket through the https
// module (tls/tls_module.h), which checks the server's certificate and name.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "corvane_hub/cli/client/hub_client.h"

namespace corvane {

// Sends the request (as hubRequest says) over `fd`, a connected socket that
// this call takes over and closes, and reads the reply by `deadline`.
HubExchange tlsHubExchange(int fd, const HubTarget& hub, std::string_view method, std::string_view path,
                           std::string_view body, std::chrono::steady_clock::time_point deadline,
                           std::size_t maxReplyBytes);

}  // namespace corvane
