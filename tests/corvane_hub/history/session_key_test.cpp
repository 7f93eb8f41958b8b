// Session ids as the history's file keeps them: a UUID in its lowercase form
// as 16 bytes, anything else as it is, and either read back exactly.
#include "corvane_hub/history/session_key.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace corvane {
namespace {

TEST(SessionKey, OnlyACanonicalUuidBecomesBytes) {
    const auto bytes = uuidBytes("7f3c2a9e-5b1d-4e8a-9c0f-2d6b8e4a1c37");
    ASSERT_TRUE(bytes);
    EXPECT_EQ((*bytes)[0], 0x7f);
    EXPECT_EQ((*bytes)[15], 0x37);
    EXPECT_EQ(uuidText(*bytes), "7f3c2a9e-5b1d-4e8a-9c0f-2d6b8e4a1c37");

    for (const char* other : {"", "s1", "7F3C2A9E-5B1D-4E8A-9C0F-2D6B8E4A1C37", "7f3c2a9e5b1d4e8a9c0f2d6b8e4a1c37",
                              "7f3c2a9e-5b1d-4e8a-9c0f-2d6b8e4a1c3", "7f3c2a9e-5b1d-4e8a-9c0f-2d6b8e4a1c37a",
                              "7f3c2a9e-5b1d-4e8a-9c0f+2d6b8e4a1c37", "7f3c2a9e-5b1d-4e8a-9c0f-2d6b8e4a1cg7"}) {
        EXPECT_FALSE(uuidBytes(other)) << other;
    }
}

TEST(SessionKey, TheSqlFunctionsGiveEveryIdBack) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_TRUE(addSessionKeyFunctions(db));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT typeof(session_key(?1)), session_id(session_key(?1))", -1, &st, nullptr),
              SQLITE_OK);
    const std::pair<const char*, const char*> cases[] = {
        {"7f3c2a9e-5b1d-4e8a-9c0f-2d6b8e4a1c37", "blob"},
        {"7F3C2A9E-5B1D-4E8A-9C0F-2D6B8E4A1C37", "text"},
        {"s1", "text"},
    };
    for (const auto& [id, stored] : cases) {
        sqlite3_bind_text(st, 1, id, -1, SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), stored) << id;
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), id);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace
}  // namespace corvane
