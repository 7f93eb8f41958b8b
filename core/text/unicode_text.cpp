// Grapheme clusters and normalisation through utf8proc.
#include "core/text/unicode_text.h"

#include <cstdlib>
#include <utf8proc.h>

namespace corvane {
namespace {

// Calls `onBoundary(byteOffset)` before every grapheme cluster after the first;
// returns the total number of clusters. `stopAfter` ends the walk early.
template <class OnBoundary>
std::size_t walkClusters(std::string_view text, std::size_t stopAfter, OnBoundary onBoundary) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_ssize_t pos = 0;
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    std::size_t clusters = 0;
    while (pos < size) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t len = utf8proc_iterate(bytes + pos, size - pos, &cp);
        bool invalid = len < 1;
        if (invalid) len = 1;  // a stray byte is its own character
        bool breakHere = previous < 0 || invalid || cp < 0 ||
                         utf8proc_grapheme_break_stateful(previous, cp, &state);
        if (breakHere) {
            if (clusters == stopAfter) {
                onBoundary(static_cast<std::size_t>(pos));
                return clusters;
            }
            ++clusters;
            state = 0;
            if (invalid) {
                // Restart cluster state after a broken sequence.
                previous = -1;
                pos += len;
                continue;
            }
        }
        previous = cp;
        pos += len;
    }
    onBoundary(text.size());
    return clusters;
}

}  // namespace

std::string firstCharacters(std::string_view text, std::size_t count) {
    // In ASCII every character is a cluster of its own, except CR LF.
    bool plain = true;
    for (unsigned char c : text) plain = plain && c < 0x80 && c != '\r';
    if (plain) return std::string(text.substr(0, count));
    std::size_t end = text.size();
    walkClusters(text, count, [&](std::size_t offset) { end = offset; });
    return std::string(text.substr(0, end));
}

std::string firstBytesOfCharacters(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t clusterEnd = 0;    // last cluster boundary within the limit
    std::size_t codePointEnd = 0;  // last code point boundary within the limit
    std::size_t pos = 0;
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    while (pos <= maxBytes && pos < text.size()) {
        utf8proc_int32_t cp = 0;
        auto len = utf8proc_iterate(bytes + pos, static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
        bool invalid = len < 1;
        if (invalid) len = 1;
        if (previous < 0 || invalid || utf8proc_grapheme_break_stateful(previous, cp, &state)) clusterEnd = pos;
        codePointEnd = pos;
        previous = invalid ? -1 : cp;
        if (invalid) state = 0;
        pos += static_cast<std::size_t>(len);
    }
    return std::string(text.substr(0, clusterEnd > 0 ? clusterEnd : codePointEnd));
}

std::size_t utf8CharacterLength(std::string_view text, std::size_t at) {
    utf8proc_int32_t codePoint = 0;
    const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                         static_cast<utf8proc_ssize_t>(text.size() - at), &codePoint);
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

void appendUtf8(std::string& out, std::uint32_t codePoint) {
    utf8proc_uint8_t bytes[4];
    const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(codePoint), bytes);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

std::size_t characterCount(std::string_view text) {
    return walkClusters(text, static_cast<std::size_t>(-1), [](std::size_t) {});
}

std::string nfc(std::string_view text) {
    // Plain ASCII is already in normal form; most labels are.
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) return std::string(text);
    utf8proc_uint8_t* normalised = nullptr;
    // utf8proc_map takes an explicit length, so embedded NUL characters survive.
    utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                           static_cast<utf8proc_ssize_t>(text.size()), &normalised,
                                           static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (length < 0 || !normalised) {
        std::free(normalised);
        return std::string(text);
    }
    std::string result(reinterpret_cast<char*>(normalised), static_cast<std::size_t>(length));
    std::free(normalised);
    return result;
}

bool textLess(std::string_view a, std::string_view b) {
    // UTF-8 byte order is code point order, so comparing the bytes suffices.
    return nfc(a) < nfc(b);
}

std::string_view trimmed(std::string_view text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

}  // namespace corvane
