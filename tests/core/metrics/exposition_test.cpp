#include "core/metrics/exposition.h"

#include <limits>

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Exposition, EscapesLabelValuesAndHelpTexts) {
    struct Case {
        const char* name;
        std::string input;
        std::string label;
        std::string help;
    } cases[] = {
        {"plain", "api 7f3c2a9e", "api 7f3c2a9e", "api 7f3c2a9e"},
        {"double quotes", R"(say "hi")", R"(say \"hi\")", R"(say "hi")"},
        {"backslash", R"(C:\work)", R"(C:\\work)", R"(C:\\work)"},
        {"line feed", "two\nlines", R"(two\nlines)", R"(two\nlines)"},
        {"all at once", "\\\"\n", R"(\\\"\n)", "\\\\\"\\n"},
        {"other bytes pass", "tab\tand é", "tab\tand é", "tab\tand é"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escapedLabelValue(c.input), c.label);
        EXPECT_EQ(escapedHelp(c.input), c.help);
    }
}

TEST(Exposition, WritesValuesInTheirShortestExactForm) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {42, "42"},
        {-3, "-3"},
        {0.42, "0.42"},
        {1.25, "1.25"},
        {1900000000, "1900000000"},
        {9007199254740992.0, "9007199254740992"},
        {1e21, "1e+21"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sampleValueText(c.value), c.text);
    }
}

TEST(Exposition, WritesEachFamilyWithItsHelpAndTypeThenItsSamples) {
    std::vector<MetricFamily> families = {
        {"corvane_hub_sessions", "Sessions on the board, by state.", MetricType::gauge,
         {{{{"state", "working"}}, 2}, {{{"state", "idle"}}, 0}}},
        {"corvane_hub_session_cost_usd_total", "Cost so far.", MetricType::counter,
         {{{{"session_id", "s1"}, {"label", "a \"b\""}}, 1.5}}},
        {"corvane_hub_frames_sent_total", "Frames.", MetricType::counter, {{{}, 7}}},
        {"corvane_hub_quota_used_ratio", "No window yet.", MetricType::gauge, {}},
    };
    EXPECT_EQ(expositionText(families),
              "# HELP corvane_hub_sessions Sessions on the board, by state.\n"
              "# TYPE corvane_hub_sessions gauge\n"
              "corvane_hub_sessions{state=\"working\"} 2\n"
              "corvane_hub_sessions{state=\"idle\"} 0\n"
              "# HELP corvane_hub_session_cost_usd_total Cost so far.\n"
              "# TYPE corvane_hub_session_cost_usd_total counter\n"
              "corvane_hub_session_cost_usd_total{session_id=\"s1\",label=\"a \\\"b\\\"\"} 1.5\n"
              "# HELP corvane_hub_frames_sent_total Frames.\n"
              "# TYPE corvane_hub_frames_sent_total counter\n"
              "corvane_hub_frames_sent_total 7\n"
              "# HELP corvane_hub_quota_used_ratio No window yet.\n"
              "# TYPE corvane_hub_quota_used_ratio gauge\n");
}

}  // namespace
}  // namespace corvane
