/*
 * Checks that the protobuf decoder and the JSON decoder read a request alike. Each table row is
 * one request held as plain data; it is encoded both ways, each encoding goes to its own decoder,
 * and the two results must be equal and have the row's count. The JSON decoder is thus the
 * reference for the contents, while the counts are fixed by hand. The last two tests use protobuf
 * alone: one for bytes refused as a whole, one for bad strings inside a request that is still
 * accepted.
 */
#include "corvane_hub/otlp/otlp_protobuf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/board/otlp_logs.h"
#include "tests/support/otlp_twins.h"

namespace corvane {
namespace {

using test::OtlpLogsData;
using test::OtlpMetricsData;

constexpr std::string_view kTokens = kTokenMetric;
constexpr std::string_view kCost = kCostMetric;

// The same request in both encodings gives the same points: the board is then
// the same whichever one an exporter chose.
TEST(OTLPProtobufDecode, MetricsReadAsTheirJSONTwins) {
    const double infinity = std::numeric_limits<double>::infinity();
    // A row nests resources, each with its attributes and metrics; a metric holds a name, a flag
    // that is false for a running total and true for increments, and its points. In the row of
    // unusable points the resource has no session to fall back on, so a missing or empty id drops
    // the point, as do a missing value, infinity and NaN.
    struct Case {
        const char* name;
        OtlpMetricsData data;
        std::size_t points;  // how many the board gets
    } cases[] = {
        {"tokens by type and model, a running total",
         {{{}, {{std::string(kTokens), false,
                 {{{{"session.id", "s1"}, {"type", "input"}, {"model", "claude-x"}}, std::int64_t{1200}},
                  {{{"session.id", "s1"}, {"type", "cacheRead"}}, std::int64_t{300}}}}}}},
         2},
        {"cost as increments, the session on the resource",
         {{{{"session.id", "s2"}, {"service.name", "claude-code"}}, {{std::string(kCost), true, {{{}, 0.25}}}}}},
         1},
        {"a point's own session before the resource's",
         {{{{"session.id", "res"}}, {{std::string(kCost), false, {{{{"session.id", "own"}}, 1.5}}}}}},
         1},
        {"a session id given as an integer", {{{}, {{std::string(kCost), false, {{{{"session.id", std::int64_t{42}}}, 1.0}}}}}}, 1},
        {"two resources in order",
         {{{{"session.id", "a"}}, {{std::string(kCost), false, {{{}, 1.0}}}}},
          {{{"session.id", "b"}}, {{std::string(kTokens), true, {{{{"type", "output"}}, std::int64_t{5}}}}}}},
         2},
        {"other metrics, and points without a session, value or finite value",
         {{{},
           {{"claude_code.session.count", false, {{{{"session.id", "s1"}}, std::int64_t{1}}}},
            {std::string(kCost), false,
             {{{}, 1.0},
              {{{"session.id", ""}}, 1.0},
              {{{"session.id", "s1"}}, {}},
              {{{"session.id", "s1"}}, infinity},
              {{{"session.id", std::int64_t{7}}}, std::nan("")}}}}}},
         0},
        {"an empty request", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fromJson = OTLPDecode::points(test::otlpJson(c.data));
        auto fromProtobuf = OTLPProtobufDecode::points(test::otlpProtobuf(c.data));
        ASSERT_TRUE(fromJson);
        ASSERT_TRUE(fromProtobuf);
        EXPECT_EQ(*fromProtobuf, *fromJson);
        // Two empty lists would be equal as well; the count shows that the points were really
        // read.
        EXPECT_EQ(fromProtobuf->size(), c.points);
    }
}

TEST(OTLPProtobufDecode, EventsReadAsTheirJSONTwins) {
    // A record is its attributes, its event name and an optional body. The three names in the
    // third row all count, with the claude_code. prefix and without. In the fourth, a status_code
    // of undefined and an attempt of 2.5 do not cost the event, whereas a record without a
    // session, or with an empty one, yields none.
    struct Case {
        const char* name;
        OtlpLogsData data;
        std::size_t events;
    } cases[] = {
        {"an API error while the turn retries, its key hidden",
         {{{},
           {{{{"event.name", "api_error"},
              {"session.id", "s1"},
              {"status_code", std::int64_t{529}},
              {"attempt", 3.0},
              {"error", "Overloaded for x-api-key Kq8Zm2Lx7Wv9Tb4Nc6Yd1Hf\nsecond line"}},
             "", "claude_code.api_error"}}}},
         1},
        {"the user's answer to a prompt, the session on the resource",
         {{{{"session.id", "s2"}},
           {{{{"event.name", "tool_decision"},
              {"tool_name", "Bash"},
              {"tool_use_id", "t1"},
              {"decision", "accept"},
              {"source", "user_temporary"}},
             "", std::nullopt}}}},
         1},
        {"named by the record's event name, then by its body",
         {{{{"session.id", "s3"}},
           {{{}, "claude_code.api_request", std::nullopt},
            {{}, "", "claude_code.api_request"},
            {{{"status_code", "undefined"}}, "api_error", std::nullopt}}}},
         3},
        {"numbers that are no whole number",
         {{{{"session.id", "s4"}},
           {{{{"event.name", "api_error"}, {"status_code", "undefined"}, {"attempt", 2.5}}, "", std::nullopt}}}},
         1},
        {"events the board does not read, and records without a session",
         {{{},
           {{{{"event.name", "user_prompt"}, {"session.id", "s1"}, {"prompt", "secret"}}, "", std::nullopt},
            {{{"event.name", "api_request"}}, "", std::nullopt},
            {{{"event.name", "api_request"}, {"session.id", ""}}, "", std::nullopt}}}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fromJson = OTLPLogsDecode::events(test::otlpJson(c.data));
        auto fromProtobuf = OTLPProtobufDecode::events(test::otlpProtobuf(c.data));
        ASSERT_TRUE(fromJson);
        ASSERT_TRUE(fromProtobuf);
        EXPECT_EQ(*fromProtobuf, *fromJson);
        EXPECT_EQ(fromProtobuf->size(), c.events);
    }
}

// Bytes that are no request are refused whole; the sender is told (400).
TEST(OTLPProtobufDecode, BytesThatAreNoRequestAreRefused) {
    // One resource is one length-prefixed field, so cutting three bytes leaves a length that
    // promises more than is there.
    const std::string complete = test::otlpProtobuf(OtlpMetricsData{{{{"session.id", "s1"}}, {{std::string(kCost), false, {{{}, 1.0}}}}}});
    // The last body fails the same way: 0x0a opens field 1, 0x05 announces five bytes, and one
    // follows. The 0xff bytes all have the continuation bit set, so the tag never ends. Refusal
    // means no result at all, unlike the empty request above, which gives an empty list.
    for (const std::string& body : {complete.substr(0, complete.size() - 3), std::string("\xff\xff\xff", 3),
                                    std::string(R"({"resourceMetrics":[]})"), std::string("\x0a\x05\x0a", 3)}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(OTLPProtobufDecode::points(body));
        EXPECT_FALSE(OTLPProtobufDecode::events(body));
    }
    EXPECT_TRUE(OTLPProtobufDecode::points(complete));
}

// Protobuf can carry bytes JSON cannot: a session id that is no UTF-8 never
// reaches the board, and the resource's stands in.
TEST(OTLPProtobufDecode, TextThatIsNoUTF8IsPassedOver) {
    // 0xff and 0xfe occur in no UTF-8 text. The first resource has no session of its own, so its
    // point is dropped; the second falls back to res, and the value 2.0 shows which point
    // survived.
    const std::string broken("s\xff\xfe", 3);
    auto points = OTLPProtobufDecode::points(test::otlpProtobuf(OtlpMetricsData{
        {{}, {{std::string(kCost), false, {{{{"session.id", broken}}, 1.0}}}}},
        {{{"session.id", "res"}}, {{std::string(kCost), false, {{{{"session.id", broken}}, 2.0}}}}}}));
    ASSERT_TRUE(points);
    ASSERT_EQ(points->size(), 1u);
    EXPECT_EQ((*points)[0].sessionID, "res");
    EXPECT_EQ((*points)[0].value, 2.0);
}

}  // namespace
}  // namespace corvane
