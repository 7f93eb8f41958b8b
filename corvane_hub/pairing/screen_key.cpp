// Reading, making and storing the screen key.
#include "corvane_hub/pairing/screen_key.h"

#include <algorithm>

#include "core/text/unicode_text.h"
#include "corvane_hub/store/secret_digits.h"

namespace corvane {
namespace {

constexpr std::size_t kShortestKey = 16;
constexpr std::size_t kLongestKey = 128;

}  // namespace

std::string freshScreenKey() { return randomHexDigits(kScreenKeyLength); }

bool isUsableScreenKey(std::string_view key) {
    return key.size() >= kShortestKey && key.size() <= kLongestKey &&
           std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
           });
}

ScreenKeyLoad loadScreenKey(const std::filesystem::path& file) {
    if (auto content = readWholeFile(file)) {
        std::string_view key = trimmed(*content);
        if (isUsableScreenKey(key)) {
            // Files made by hand may be wider than they should be.
            restrictToOwner(file);
            return {.key = std::string(key)};
        }
    }
    ScreenKeyLoad load{.key = freshScreenKey(), .made = true};
    load.written = storeScreenKey(file, load.key);
    return load;
}

FileWrite storeScreenKey(const std::filesystem::path& file, std::string_view key) {
    return replaceFileAtomically(file, std::string(key) + "\n");
}

}  // namespace corvane
