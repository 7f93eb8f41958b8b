// Session ids as the history's file keeps them, and the SQL functions that
// convert them inside a statement (the migrations need them in SQL too).
#include "corvane_hub/history/session_key.h"

#include <sqlite3.h>

#include <cstring>

namespace corvane {
namespace {

constexpr std::size_t kUuidLength = 36;

bool isDash(std::size_t at) { return at == 8 || at == 13 || at == 18 || at == 23; }

int lowerHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void sessionKey(sqlite3_context* context, int, sqlite3_value** values) {
    if (sqlite3_value_type(values[0]) != SQLITE_TEXT) {
        sqlite3_result_value(context, values[0]);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    const std::string_view id(text, static_cast<std::size_t>(sqlite3_value_bytes(values[0])));
    if (const auto bytes = uuidBytes(id)) {
        sqlite3_result_blob(context, bytes->data(), static_cast<int>(bytes->size()), SQLITE_TRANSIENT);
    } else {
        sqlite3_result_value(context, values[0]);
    }
}

void sessionID(sqlite3_context* context, int, sqlite3_value** values) {
    UuidBytes bytes;
    const bool sixteenBytes = sqlite3_value_type(values[0]) == SQLITE_BLOB &&
                              static_cast<std::size_t>(sqlite3_value_bytes(values[0])) == bytes.size();
    if (!sixteenBytes) {
        sqlite3_result_value(context, values[0]);
        return;
    }
    std::memcpy(bytes.data(), sqlite3_value_blob(values[0]), bytes.size());
    const std::string id = uuidText(bytes);
    sqlite3_result_text(context, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::optional<UuidBytes> uuidBytes(std::string_view id) {
    if (id.size() != kUuidLength) return std::nullopt;
    UuidBytes bytes{};
    std::size_t nibble = 0;
    for (std::size_t at = 0; at < id.size(); ++at) {
        if (isDash(at)) {
            if (id[at] != '-') return std::nullopt;
            continue;
        }
        const int digit = lowerHexDigit(id[at]);
        if (digit < 0) return std::nullopt;
        bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 ? digit : digit << 4));
        ++nibble;
    }
    return bytes;
}

std::string uuidText(const UuidBytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(kUuidLength);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xf];
    }
    return text;
}

bool addSessionKeyFunctions(sqlite3* db) {
    constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    return sqlite3_create_function(db, "session_key", 1, kFlags, nullptr, sessionKey, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function(db, "session_id", 1, kFlags, nullptr, sessionID, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace corvane
