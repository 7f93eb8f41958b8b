#include "corvane_hub/net/gzip_body.h"

#include <gtest/gtest.h>

#include "tests/support/gzipped.h"

namespace corvane {
namespace {

using test::gzipped;

std::variant<std::string, InflateFailure> inflated(std::string text) { return std::string(std::move(text)); }

TEST(GzipBody, InflatesWithinTheCapAndRefusesTheRest) {
    std::string metrics = R"({"resourceMetrics":[]})";
    std::string large(300000, 'x');  // several pieces of output
    std::string packed = gzipped(metrics);
    struct Case {
        const char* name;
        std::string body;
        std::size_t cap;
        std::variant<std::string, InflateFailure> expected;
    } cases[] = {
        {"one member", packed, 100, inflated(metrics)},
        {"exactly at the cap", gzipped(large), large.size(), inflated(large)},
        {"one byte over the cap", gzipped(large), large.size() - 1, InflateFailure::tooLarge},
        {"two members", packed + gzipped("!"), 100, inflated(metrics + "!")},
        {"empty member", gzipped(""), 100, inflated("")},
        {"cut short", packed.substr(0, packed.size() - 5), 100, InflateFailure::corrupt},
        {"damaged", packed.substr(0, 12) + std::string(8, '\xff') + packed.substr(20), 100, InflateFailure::corrupt},
        {"other bytes after it", packed + "garbage", 100, InflateFailure::corrupt},
        {"plain JSON", metrics, 100, InflateFailure::corrupt},
        {"empty", "", 100, InflateFailure::corrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inflateGzip(c.body, c.cap), c.expected);
    }
}

TEST(GzipBody, ABombStopsAtTheCap) {
    // 100 MB of zeros in about 100 KB (one member repeated): inflating must
    // stop at the cap instead of filling memory.
    std::string member = gzipped(std::string(1'000'000, '\0'));
    std::string bomb;
    for (int i = 0; i < 100; ++i) bomb += member;
    EXPECT_LT(bomb.size(), 200'000u);
    EXPECT_EQ(inflateGzip(bomb, 2'000'000), (std::variant<std::string, InflateFailure>(InflateFailure::tooLarge)));
}

}  // namespace
}  // namespace corvane
