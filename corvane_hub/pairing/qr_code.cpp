// QR codes through libqrencode, and their two drawings.
#include "corvane_hub/pairing/qr_code.h"

#include <qrencode.h>

#include <memory>

namespace corvane {
namespace {

constexpr int kTerminalQuietZone = 2;
constexpr int kSvgQuietZone = 4;

constexpr const char* kUpperHalf = "\xE2\x96\x80";  // ▀
constexpr const char* kLowerHalf = "\xE2\x96\x84";  // ▄
constexpr const char* kFullBlock = "\xE2\x96\x88";  // █
constexpr const char* kBlackOnWhite = "\x1b[30;107m";
constexpr const char* kNoColour = "\x1b[0m";

}  // namespace

bool QrCode::isDark(int x, int y) const {
    if (x < 0 || y < 0 || x >= size || y >= size) return false;
    return dark[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)];
}

std::optional<QrCode> encodeQr(std::string_view text) {
    std::string terminated(text);
    std::unique_ptr<QRcode, void (*)(QRcode*)> encoded(
        QRcode_encodeString8bit(terminated.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
    if (!encoded) return std::nullopt;
    QrCode code{.size = encoded->width};
    code.dark.resize(static_cast<std::size_t>(code.size) * static_cast<std::size_t>(code.size));
    // Bit 0 of each byte is the module's colour; the other bits say what kind of module it is.
    for (std::size_t i = 0; i < code.dark.size(); ++i) code.dark[i] = (encoded->data[i] & 1) != 0;
    return code;
}

std::vector<std::string> qrTerminalLines(const QrCode& code, bool colours) {
    std::vector<std::string> lines;
    const int from = -kTerminalQuietZone;
    const int to = code.size + kTerminalQuietZone;
    for (int y = from; y < to; y += 2) {
        std::string line = colours ? kBlackOnWhite : "";
        for (int x = from; x < to; ++x) {
            bool top = code.isDark(x, y);
            bool bottom = y + 1 < to && code.isDark(x, y + 1);
            line += top && bottom ? kFullBlock : top ? kUpperHalf : bottom ? kLowerHalf : " ";
        }
        if (colours) line += kNoColour;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string qrSvg(const QrCode& code, int pixels) {
    const int side = code.size + 2 * kSvgQuietZone;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(pixels) + "\" height=\"" +
                      std::to_string(pixels) + "\" viewBox=\"0 0 " + std::to_string(side) + " " + std::to_string(side) +
                      "\" shape-rendering=\"crispEdges\"><rect width=\"" + std::to_string(side) + "\" height=\"" +
                      std::to_string(side) + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
    // One rectangle per run of dark modules in a row keeps the path short.
    for (int y = 0; y < code.size; ++y) {
        for (int x = 0; x < code.size;) {
            if (!code.isDark(x, y)) {
                ++x;
                continue;
            }
            int run = 1;
            while (code.isDark(x + run, y)) ++run;
            svg += "M" + std::to_string(x + kSvgQuietZone) + " " + std::to_string(y + kSvgQuietZone) + "h" +
                   std::to_string(run) + "v1h-" + std::to_string(run) + "z";
            x += run;
        }
    }
    return svg + "\"/></svg>";
}

}  // namespace corvane
