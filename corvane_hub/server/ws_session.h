// One screen's WebSocket: after the upgrade it subscribes to the hub state and
// runs two jobs, a writer that sends each snapshot from its channel as one text
// frame and a reader that discards whatever the screen sends (pings and close
// handshakes are answered underneath). When either ends, both end and the
// subscription is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/beast/core/tcp_stream.hpp>

#include "corvane_hub/hub/hub_access.h"
#include "corvane_hub/net/connection_registry.h"
#include "corvane_hub/net/http_request.h"
#include "corvane_hub/pairing/answer_devices.h"
#include "corvane_hub/pairing/screen_pass.h"

namespace corvane {

// Largest inbound WebSocket message.
inline constexpr std::size_t kWebSocketFrameLimit = 16384;

// Takes over `stream` after `request`, an upgrade to /ws whose checks passed;
// `leftover` holds bytes already read past the request's headers, and
// `registration` is the connection's entry in `registry`, which the session
// keeps and removes at its end. A screen that came in with the screen key of
// `generation` is held by `pairedBy` (null for any other), so a new key ends
// it. One that gave an answering device's `deviceKey` is held by `devices`
// too, so unpairing the device ends it. `hub`, `registry`, `pairedBy` and
// `devices` must outlive the session.
struct DevicePage {
    AnswerDevices* devices = nullptr;
    std::string deviceKey;
};
void startWebSocketSession(boost::beast::tcp_stream stream, const HttpRequest& request, std::string leftover,
                           HubAccess& hub, ConnectionRegistry& registry, std::uint64_t registration,
                           ScreenPass* pairedBy = nullptr, std::uint64_t generation = 0, DevicePage device = {});

// A random version-4 UUID in its usual text form.
std::string newConnectionId();

}  // namespace corvane
