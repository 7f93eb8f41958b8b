// What `corvane-hub control pair` prints: the address that pairs a screen,
// as a QR code a phone scans and as text to type on a TV, and how pairing
// lasts and ends.
#pragma once

#include <string>
#include <vector>

#include "core/text/json_values.h"

namespace corvane {

// The lines for the hub's answer to /control/pair ({"screens", "key",
// "glance", "detail", and after a new key "renewed", maybe "stored": false});
// `colours` draws the QR code black on white with terminal escapes.
std::vector<std::string> pairingText(const Json& reply, bool colours);

}  // namespace corvane
