#include "core/text/iso_time.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(IsoTime, WritesUtcWithMilliseconds) {
    EXPECT_EQ(isoTimeText(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(isoTimeText(1767607200.25), "2026-01-05T10:00:00.250Z");
    EXPECT_EQ(isoTimeText(1700000000.123), "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(isoTimeText(-0.5), "1969-12-31T23:59:59.500Z");
    EXPECT_EQ(isoTimeText(1e300), "9999-12-31T23:59:59.999Z");
    EXPECT_EQ(isoTimeText(-1e300), "0001-01-01T00:00:00.000Z");
}

TEST(IsoTime, ReadsWithAndWithoutFractionAndOffsets) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    } cases[] = {
        {"2026-01-05T10:00:00Z", 1767607200.0},
        {"2026-01-05T10:00:00.250Z", 1767607200.25},
        {"2026-01-05T11:00:00+01:00", 1767607200.0},
        {"2026-01-05T09:30:00.5-00:30", 1767607200.5},
        {"2024-02-29T00:00:00Z", 1709164800.0},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2026-01-05 10:00:00Z", std::nullopt},
        {"2026-01-05T10:00:00", std::nullopt},
        {"2026-01-05T10:00:00+0100", std::nullopt},
        {"2026-01-05T10:00:00.Z", std::nullopt},
        {"2026-01-05T24:00:00Z", std::nullopt},
        {"2023-02-29T00:00:00.000Z", std::nullopt},
        {"2026-13-05T10:00:00.000Z", std::nullopt},
        {"2026-01-05T10:00:60.000Z", std::nullopt},
        {"0000-01-01T00:00:00.000Z", std::nullopt},
        {"2026-01-05T10:00:00.2a0Z", std::nullopt},
        {"2026-01-05T10:00:00Zjunk", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseIsoTime(c.text);
        ASSERT_EQ(parsed.has_value(), c.seconds.has_value());
        if (parsed) {
            EXPECT_DOUBLE_EQ(*parsed, *c.seconds);
        }
    }
}

TEST(IsoTime, TheHubsOwnFormReadsAsTheGeneralFormDoes) {
    // Milliseconds as the hub writes them, and the same text with a fourth
    // digit, which takes the general reader: the same double, to the last bit.
    for (double t = 1767607200.0; t < 1767607260.0; t += 0.731) {
        const std::string own = isoTimeText(t);
        std::string longer = own;
        longer.insert(longer.size() - 1, "0");
        SCOPED_TRACE(own);
        ASSERT_TRUE(parseIsoTime(own));
        EXPECT_EQ(parseIsoTime(own), parseIsoTime(longer));
    }
}

TEST(IsoTime, RoundTripsAndReadsAnAbsentOrUnreadableTimeAsNone) {
    EXPECT_DOUBLE_EQ(*parseIsoTime(isoTimeText(1767607200.125)), 1767607200.125);
    EXPECT_EQ(parseIsoTimeIfAny(std::string("2026-01-05T10:00:00Z")), 1767607200.0);
    EXPECT_FALSE(parseIsoTimeIfAny(std::string("not a time")));
    EXPECT_FALSE(parseIsoTimeIfAny(std::nullopt));
}

}  // namespace
}  // namespace corvane
