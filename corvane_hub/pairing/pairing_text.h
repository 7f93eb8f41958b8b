// What `corvane-hub control pair` prints: the address that pairs a screen,
// as a QR code a phone scans and as text to type on a TV, and how pairing
// lasts and ends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/text/json_values.h"

namespace corvane {

// The lines for the hub's answer to /control/pair ({"screens", "key",
// "glance", "detail", and after a new key "renewed"}); `colours` draws the QR
// code black on white with terminal escapes. The addresses are shown with what
// a terminal would act on escaped.
std::vector<std::string> pairingText(const Json& reply, bool colours);

// What the reply's "stored": false means, for standard error: the key is in
// the hub's memory only ("error" says why), and with "oldKeyError" the file
// of a key renewed away is still there, so a restart would take it back.
struct KeyFileNote {
    std::string text;
    bool oldKeyComesBack = false;
};
std::optional<KeyFileNote> keyFileNote(const Json& reply);

}  // namespace corvane
