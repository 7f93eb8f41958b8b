#include "core/records/session.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(SessionJson, LeavesAbsentFieldsOut) {
    Session bare("s1", "api s1", SessionState::idle);
    EXPECT_EQ(toJson(bare), Json::parse(R"({"id":"s1","label":"api s1","state":"idle"})"));

    Session full = bare;
    full.blockDetail = "Edit";
    full.health = Health::warn;
    full.failStreak = 3;
    full.tokens = Tokens{};
    full.tokens->hist = std::vector<BurnPoint>{{160.0, 600}};
    full.tools = Tools{.calls = 4, .errors = std::nullopt};
    Json json = toJson(full);
    EXPECT_EQ(json["block_detail"], "Edit");
    EXPECT_EQ(json["failStreak"], 3);
    EXPECT_EQ(json["health"], "warn");
    EXPECT_EQ(json["tools"], Json::parse(R"({"calls":4})"));
    EXPECT_EQ(json["tokens"], Json::parse(R"({"hist":[[160.0,600.0]]})"));
    EXPECT_FALSE(json.contains("note"));
    EXPECT_EQ(sessionFromJson(json), full);
}

TEST(SessionJson, DecodesStrictly) {
    struct Case {
        const char* name;
        const char* json;
        bool decodes;
    } cases[] = {
        {"minimal", R"({"id":"a","label":"l","state":"gone"})", true},
        {"null optional is absent", R"({"id":"a","label":"l","state":"idle","note":null})", true},
        {"missing label", R"({"id":"a","state":"idle"})", false},
        {"unknown state", R"({"id":"a","label":"l","state":"sleeping"})", false},
        {"mistyped note", R"({"id":"a","label":"l","state":"idle","note":5})", false},
        {"mistyped inner token", R"({"id":"a","label":"l","state":"idle","tokens":{"ctx":"5"}})", false},
        {"integer past int64", R"({"id":"a","label":"l","state":"idle","failStreak":9223372036854775808})", false},
        {"fractional integer", R"({"id":"a","label":"l","state":"idle","failStreak":2.5})", false},
        {"not an object", R"([1])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sessionFromJson(Json::parse(c.json)).has_value(), c.decodes);
    }
}

}  // namespace
}  // namespace corvane
