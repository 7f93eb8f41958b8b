// The QR codes a phone scans: drawn for the terminal and as SVG, and read back
// by a real decoder (zbarimg) from the terminal drawing.
#include "corvane_hub/pairing/qr_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "corvane_hub/pairing/pairing_text.h"
#include "tests/support/temp_folder.h"

namespace corvane {
namespace {

constexpr const char* kAddress = "http://192.168.1.20:8787/?key=0123456789abcdef";

// The modules of a terminal drawing (without colours), one bool per module.
std::vector<std::vector<bool>> modulesOf(const std::vector<std::string>& lines) {
    std::vector<std::vector<bool>> rows;
    for (const std::string& line : lines) {
        std::vector<bool> top, bottom;
        for (std::size_t i = 0; i < line.size();) {
            if (line[i] == ' ') {
                top.push_back(false);
                bottom.push_back(false);
                ++i;
                continue;
            }
            std::string glyph = line.substr(i, 3);
            top.push_back(glyph == "\xE2\x96\x80" || glyph == "\xE2\x96\x88");
            bottom.push_back(glyph == "\xE2\x96\x84" || glyph == "\xE2\x96\x88");
            i += 3;
        }
        rows.push_back(top);
        rows.push_back(bottom);
    }
    return rows;
}

// The drawing as a PGM image, each module 8 pixels, dark on light.
void writeImage(const std::vector<std::vector<bool>>& rows, const std::filesystem::path& file) {
    constexpr int kScale = 8;
    constexpr int kMargin = 4;
    const int width = static_cast<int>(rows.front().size() + 2 * kMargin) * kScale;
    const int height = static_cast<int>(rows.size() + 2 * kMargin) * kScale;
    std::ofstream out(file, std::ios::binary);
    out << "P5\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int row = y / kScale - kMargin;
            int column = x / kScale - kMargin;
            bool dark = row >= 0 && column >= 0 && row < static_cast<int>(rows.size()) &&
                        column < static_cast<int>(rows[row].size()) && rows[row][column];
            out.put(static_cast<char>(dark ? 0 : 255));
        }
    }
}

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
    return output;
}

TEST(QrCode, ThePhoneReadsTheTerminalDrawing) {
    auto code = encodeQr(kAddress);
    ASSERT_TRUE(code);
    EXPECT_LE(code->size, 33) << "version 4 at most: small enough for any terminal";
    auto lines = qrTerminalLines(*code, /*colours=*/false);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>((code->size + 4 + 1) / 2));

    if (run("command -v zbarimg").empty()) GTEST_SKIP() << "zbarimg (zbar-tools, from scripts/setup) is missing";
    TempFolder folder;
    writeImage(modulesOf(lines), folder.path() / "code.pgm");
    EXPECT_EQ(run("zbarimg --quiet --raw " + (folder.path() / "code.pgm").string() + " 2>/dev/null"),
              std::string(kAddress) + "\n");
}

TEST(QrCode, ColoursAndSvg) {
    auto code = encodeQr(kAddress);
    ASSERT_TRUE(code);
    auto coloured = qrTerminalLines(*code, /*colours=*/true);
    EXPECT_EQ(coloured.front().rfind("\x1b[30;107m", 0), 0u);
    EXPECT_TRUE(coloured.front().ends_with("\x1b[0m"));
    std::string svg = qrSvg(*code, 320);
    const std::string side = std::to_string(code->size + 8);  // a quiet zone of four modules each side
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"320\" height=\"320\" viewBox=\"0 0 " + side +
                            " " + side + "\"", 0),
              0u);
    EXPECT_NE(svg.find("M4 4h7v1h-7z"), std::string::npos) << "the top-left finder's first row";
    EXPECT_FALSE(encodeQr(std::string(8000, 'x'))) << "past the largest version";
}

TEST(QrCode, PairingTextNamesBothAddresses) {
    Json reply = {{"screens", "paired"}, {"key", "k"}, {"glance", kAddress},
                  {"detail", "http://192.168.1.20:8787/classic?key=0123456789abcdef"}, {"renewed", true}};
    auto lines = pairingText(reply, false);
    ASSERT_GT(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "A new screen key: every screen paired before must pair again.");
    auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
    EXPECT_TRUE(has(std::string("  glance  ") + kAddress));
    EXPECT_TRUE(has("  detail  http://192.168.1.20:8787/classic?key=0123456789abcdef"));
    auto alone = pairingText({{"screens", "paired"}, {"key", "k"}}, false);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_NE(alone.front().find("no network address"), std::string::npos);
}

}  // namespace
}  // namespace corvane
