#include "core/records/hub_config.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(HubConfig, EncodesAllTwentyKeysAndDecodesStrictly) {
    Json json = toJson(HubConfig());
    EXPECT_EQ(json.size(), 20u);
    EXPECT_EQ(json["boardView"], "glance");
    EXPECT_EQ(json["useLLMVerdict"], false);
    EXPECT_EQ(json["escalateAfterSamples"], 3);
    EXPECT_EQ(hubConfigFromJson(json), HubConfig());

    Json missing = json;
    missing.erase("clearCooldown");
    EXPECT_FALSE(hubConfigFromJson(missing));
    Json mistyped = json;
    mistyped["maxFeatured"] = "3";
    EXPECT_FALSE(hubConfigFromJson(mistyped));
}

TEST(DisplayTokens, SizesTypeByVisualAngle) {
    EXPECT_NEAR(DisplayTokens::criticalFraction(3, 55), 0.0294, 0.0001);
    double base = DisplayTokens::fraction(0.2, 3, 55, {16, 9});
    EXPECT_NEAR(DisplayTokens::fraction(0.2, 6, 55, {16, 9}), 2 * base, 1e-12);
    EXPECT_NEAR(DisplayTokens::fraction(0.4, 3, 55, {16, 9}), 2 * base, 1e-12);
    EXPECT_LT(DisplayTokens::fraction(0.2, 3, 65, {16, 9}), base);

    Json json = toJson(DisplayTokens());
    EXPECT_EQ(json.size(), 6u);
    EXPECT_EQ(displayTokensFromJson(json), DisplayTokens());
    json.erase("crossFade");
    EXPECT_FALSE(displayTokensFromJson(json));
}

}  // namespace
}  // namespace corvane
