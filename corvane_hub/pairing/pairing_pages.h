// What pairing says: the address a screen opens (with the key), that address
// as JSON for `control pair`, the pairing page the tray opens on this machine
// (with the QR code, and a form that pairs a device to answer), the page
// that shows such a device's own code, and the small page a screen on the
// network gets without the key, saying how to pair it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/text/json_values.h"
#include "corvane_hub/pairing/screen_access.h"

namespace corvane {

struct PairingFacts {
    ScreensMode mode = ScreensMode::paired;
    std::optional<std::string> lanAddress;  // "192.168.1.20"; none when the machine has none
    std::uint16_t port = 0;
    std::string key;
};

// "http://192.168.1.20:8787/?key=K" for `page` "/" ("/classic?key=K&pin" for
// the detail page, which stays on the detail board); without the key while
// screens are open. None without a network address.
std::optional<std::string> pairingAddress(const PairingFacts& facts, const std::string& page = "/");

// {"screens": "paired", "key": K, "glance": address, "detail": address}; the
// addresses only with a network address.
Json pairingJson(const PairingFacts& facts);

// The pairing page (this machine only): the glance address as a QR code and
// as text, the detail address, how pairing works, and the form that pairs a
// device to answer (a name, posted back to /pair).
std::string pairingPage(const PairingFacts& facts);

// What the form shows once it paired `name` to answer: the detail address
// with that device's own key, as a QR code and as text, shown only this once;
// `unstored` says why the key is in the hub's memory only.
std::string answeringPairedPage(const std::string& name, const std::string& address,
                                const std::optional<std::string>& unstored = std::nullopt);

// The form again, saying why it paired nothing.
std::string answeringRefusedPage(const std::string& why);

// The page a screen on the network gets without the key: how to pair it, and
// that its key is not the hub's when `wrongKey`.
std::string pairThisScreenPage(bool wrongKey);

}  // namespace corvane
