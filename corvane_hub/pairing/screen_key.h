// The screen key: what a TV, tablet or phone on the network gives to read the
// board (the pages, /ws and /api/…). It lives in a file of its own in the
// settings folder (mode 0600), apart from the token: the key lets a screen
// read, the token lets a sender write and steer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "corvane_hub/store/private_file.h"

namespace corvane {

// Hexadecimal digits of a key the hub makes: 64 bits, far past guessing
// over a network, short enough to type on a TV's remote.
inline constexpr std::size_t kScreenKeyLength = 16;

struct ScreenKeyLoad {
    std::string key;
    bool made = false;  // the file had no usable key, so a fresh one was made
    FileWrite written;  // how storing a fresh key went
};

// A fresh key of kScreenKeyLength random hexadecimal digits.
std::string freshScreenKey();

// True for a key the hub takes from its file: 16 to 128 letters, digits,
// "-" or "_" (safe in an address and a cookie, and not short enough to guess).
bool isUsableScreenKey(std::string_view key);

// The key in `file` (white space around it ignored); when the file is
// missing or holds no usable key, a fresh one, stored there.
ScreenKeyLoad loadScreenKey(const std::filesystem::path& file);

// Replaces the key in `file` (mode 0600, atomically).
FileWrite storeScreenKey(const std::filesystem::path& file, std::string_view key);

}  // namespace corvane
