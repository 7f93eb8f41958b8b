// How the history's file keeps a session's id: the agent's ids are UUIDs, and
// as their 16 bytes they take less than half the room of their 36 characters,
// in the sessions' table and again in every row that names the session. An id
// of any other form (or a UUID not in its lowercase form) is kept as it is, so
// every id reads back exactly as it was written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace corvane {

using UuidBytes = std::array<std::uint8_t, 16>;

// The 16 bytes of a UUID in its canonical lowercase form
// ("7f3c2a9e-5b1d-4e8a-9c0f-2d6b8e4a1c37"); none for any other text.
std::optional<UuidBytes> uuidBytes(std::string_view id);
// The canonical lowercase form of 16 bytes.
std::string uuidText(const UuidBytes& bytes);

// Adds the file's two functions to a connection: session_key(id) gives the
// stored form of an id, session_id(key) the id again. False when SQLite refuses.
bool addSessionKeyFunctions(sqlite3* db);

}  // namespace corvane
