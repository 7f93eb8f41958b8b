// The QR code of a pairing address, so a phone pairs by pointing its camera:
// encoded by libqrencode, drawn for a terminal (`control pair`) and as SVG
// (the pairing page the tray opens).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A square of modules, row by row.
struct QrCode {
    int size = 0;
    std::vector<bool> dark;

    bool isDark(int x, int y) const;
};

// `text` at error correction level M in the smallest version it fits; none
// when it cannot be encoded (too long).
std::optional<QrCode> encodeQr(std::string_view text);

// The code for a terminal: two module rows per line drawn with the half
// blocks "▀", "▄" and "█" for dark modules, inside a quiet zone of two modules.
// With `colours`, each line is drawn black on white (ANSI escapes), so the
// code reads the right way round on a dark terminal too; without, dark
// modules are blocks and light ones spaces.
std::vector<std::string> qrTerminalLines(const QrCode& code, bool colours);

// A standalone SVG document: black modules on white, a quiet zone of four
// modules, `pixels` wide and high.
std::string qrSvg(const QrCode& code, int pixels);

}  // namespace corvane
