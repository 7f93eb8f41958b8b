#include "core/records/phrased_verdict.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(PhrasedVerdict, DecodesStrictly) {
    const PhrasedVerdict full{"watch", "api is waiting on you.", "2 others nominal.", {{"s1", "wants to deploy"}}};
    const PhrasedVerdict noSubhead{"healthy", "All quiet.", std::nullopt, {}};
    struct Case {
        const char* name;
        const char* json;
        std::optional<PhrasedVerdict> expected;
    } cases[] = {
        {"every field",
         R"({"overallStatus":"watch","headline":"api is waiting on you.","subhead":"2 others nominal.",
             "featured":[{"id":"s1","caption":"wants to deploy"}]})",
         full},
        {"subhead left out", R"({"overallStatus":"healthy","headline":"All quiet.","featured":[]})", noSubhead},
        {"subhead null", R"({"overallStatus":"healthy","headline":"All quiet.","subhead":null,"featured":[]})",
         noSubhead},
        {"unknown keys ignored",
         R"({"overallStatus":"healthy","headline":"All quiet.","featured":[],"mood":"calm"})", noSubhead},
        {"featured missing", R"({"overallStatus":"healthy","headline":"All quiet."})", std::nullopt},
        {"featured not a list", R"({"overallStatus":"healthy","headline":"x","featured":{}})", std::nullopt},
        {"item without caption", R"({"overallStatus":"healthy","headline":"x","featured":[{"id":"s1"}]})",
         std::nullopt},
        {"item id a number", R"({"overallStatus":"healthy","headline":"x","featured":[{"id":1,"caption":"c"}]})",
         std::nullopt},
        {"status not text", R"({"overallStatus":1,"headline":"x","featured":[]})", std::nullopt},
        {"headline missing", R"({"overallStatus":"healthy","featured":[]})", std::nullopt},
        {"subhead a number", R"({"overallStatus":"healthy","headline":"x","subhead":3,"featured":[]})",
         std::nullopt},
        {"not an object", R"(["healthy"])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto json = parseJson(c.json);
        ASSERT_TRUE(json);
        EXPECT_EQ(phrasedVerdictFromJson(*json), c.expected);
    }
}

TEST(PhrasedVerdict, SchemaCarriesFieldsTypesAndExactDescriptions) {
    const auto schema = phrasedVerdictSchema();
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["description"], "A calm one-glance status verdict for a wall display");
    EXPECT_EQ(schema["required"], nlohmann::ordered_json::array({"overallStatus", "headline", "featured"}));
    EXPECT_EQ(schema["additionalProperties"], false);

    // The model writes fields in the order it is given them: the status first.
    std::vector<std::string> order;
    for (const auto& [key, value] : schema["properties"].items()) order.push_back(key);
    EXPECT_EQ(order, (std::vector<std::string>{"overallStatus", "headline", "subhead", "featured"}));

    const auto& p = schema["properties"];
    EXPECT_EQ(p["overallStatus"]["type"], "string");
    EXPECT_EQ(p["overallStatus"]["description"], "Echo the given overall status exactly: healthy, watch, or alert");
    EXPECT_EQ(p["headline"]["type"], "string");
    EXPECT_EQ(p["headline"]["description"],
              "One calm headline, max 90 characters, plain language, no numbers that were not in the input facts");
    EXPECT_EQ(p["subhead"]["type"], "string");
    EXPECT_EQ(p["subhead"]["description"], "Optional one-line context, max 120 characters");
    EXPECT_EQ(p["featured"]["type"], "array");
    EXPECT_EQ(p["featured"]["description"],
              "Items to feature, 0 to 3, chosen ONLY from the provided candidate ids, most important first");

    const auto& item = p["featured"]["items"];
    EXPECT_EQ(item["type"], "object");
    EXPECT_EQ(item["description"], "One featured item with a plain-language caption");
    EXPECT_EQ(item["required"], nlohmann::ordered_json::array({"id", "caption"}));
    EXPECT_EQ(item["properties"]["id"]["type"], "string");
    EXPECT_EQ(item["properties"]["id"]["description"], "A candidate id, exactly as given in the input");
    EXPECT_EQ(item["properties"]["caption"]["type"], "string");
    EXPECT_EQ(item["properties"]["caption"]["description"],
              "What this item means, readable from across a room, max 70 characters. Translate raw shell commands "
              "into their intent (e.g. 'wants to commit the label fix'). Keep durations exactly as given. No numbers "
              "that were not in this item's facts.");

    // No allowed values, lengths, counts or patterns are declared anywhere.
    const std::string text = schema.dump();
    for (const char* constraint : {"enum", "maxLength", "minLength", "maxItems", "minItems", "pattern"}) {
        SCOPED_TRACE(constraint);
        EXPECT_EQ(text.find(std::string("\"") + constraint + "\""), std::string::npos);
    }
}

}  // namespace
}  // namespace corvane
