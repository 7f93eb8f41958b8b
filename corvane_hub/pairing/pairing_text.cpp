// The wording of `control pair`.
#include "corvane_hub/pairing/pairing_text.h"

#include "core/text/terminal_text.h"
#include "corvane_hub/pairing/qr_code.h"

namespace corvane {

std::vector<std::string> pairingText(const Json& reply, bool colours) {
    std::vector<std::string> lines;
    const bool open = readLenientMember(reply, "screens", readText) == "open";
    const auto glance = readLenientMember(reply, "glance", readText);
    const auto detail = readLenientMember(reply, "detail", readText);
    if (readLenientMember(reply, "renewed", readBool).value_or(false)) {
        lines.push_back("A new screen key: every screen paired before must pair again.");
        lines.push_back("");
    }
    if (!glance) {
        lines.push_back("This computer has no network address besides its own (loopback), so screens on other "
                        "devices cannot reach the hub. Connect it to their network, then run this again.");
        return lines;
    }
    if (open) {
        lines.push_back("Screens are open (\"screens\": \"open\" in config.json): any device on the network can read "
                        "the board, no key needed. Scan this code or open the address:");
    } else {
        lines.push_back("Pair a TV, tablet or phone on the same network: scan this code with its camera, or open the "
                        "address in its browser.");
    }
    lines.push_back("");
    if (auto code = encodeQr(*glance)) {
        for (auto& line : qrTerminalLines(*code, colours)) lines.push_back(std::move(line));
        lines.push_back("");
    }
    lines.push_back("  glance  " + terminalSafe(*glance));
    if (detail) lines.push_back("  detail  " + terminalSafe(*detail));
    if (!open) {
        lines.push_back("");
        lines.push_back("The screen keeps the key, so it stays paired when it reloads.");
        lines.push_back("`corvane-hub control pair --new` makes a new key and unpairs every screen.");
    }
    return lines;
}

std::optional<KeyFileNote> keyFileNote(const Json& reply) {
    if (readLenientMember(reply, "stored", readBool).value_or(true)) return std::nullopt;
    const std::string why = terminalSafe(readLenientMember(reply, "error", readText).value_or("no reason given"));
    if (auto oldKey = readLenientMember(reply, "oldKeyError", readText)) {
        return KeyFileNote{.text = "the screen key could not be written (" + why + "), nor the old key's file removed (" +
                                   terminalSafe(*oldKey) +
                                   "): the hub refuses the old key until it stops, but its next start takes the old "
                                   "key back unless that file is removed",
                           .oldKeyComesBack = true};
    }
    return KeyFileNote{.text = "the screen key could not be written to its file (" + why +
                               "): the hub checks it from memory and refuses any old key, also after a restart; it "
                               "writes the file at the next `control pair` or when it stops, and if it never can, "
                               "its next start makes a fresh key and screens pair again"};
}

}  // namespace corvane
