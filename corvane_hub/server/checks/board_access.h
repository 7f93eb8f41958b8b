// Who may reach the routes that read or steer the board, judged from the
// request's Host and Origin, and which requests ask to become a WebSocket.
#pragma once

#include "corvane_hub/net/allowed_hosts.h"
#include "corvane_hub/net/http_request.h"

namespace corvane {

// True for a WebSocket upgrade request to /ws (GET, HTTP/1.1, Upgrade: websocket).
bool isWebSocketUpgrade(const HttpRequest& request);

// False when the request carries an Origin that names another host than its
// Host header (scheme default ports count as equal); true without Origin.
// Refusing those keeps a web page from elsewhere from reading the board.
bool originAllowed(const HttpRequest& request);

// The check for every route a page could use to read or steer the board:
// Host is one that `hosts` allows (against DNS rebinding) and originAllowed.
bool boardAccessAllowed(const HttpRequest& request, const AllowedHosts& hosts);

}  // namespace corvane
