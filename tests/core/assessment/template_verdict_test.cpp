/*
 * Checks the verdict that is worded from templates: which headline, subhead, nominal count and
 * featured list come out of a status, an ordered list of candidates and the session totals. One
 * table sends each wording through generate; smaller tests then check the cut of the featured
 * list, the time zone, and the caption and summary helpers on their own. The order of the
 * candidates matters, as the first one leads the headline and the first few are featured. The last
 * test takes a verdict to JSON and back.
 */
#include "core/assessment/template_verdict.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "tests/core/assessment/assessment_fixtures.h"

namespace corvane {
namespace {

using testing::kNow;  // 14:05 in UTC
using Reason = Candidate::Reason;

constexpr auto kHealthy = OverallStatus::healthy;
constexpr auto kWatch = OverallStatus::watch;
constexpr auto kAlert = OverallStatus::alert;

// The id tells sessions apart when flagged ones are counted, so two candidates with the same id
// are one session. The single default fact serves rows that do not look at captions.
Candidate make(const char* id, const char* label, Reason reason, OverallStatus severity,
               std::vector<std::string> facts = {"fact"}) {
    return Candidate{id, label, reason, severity, std::move(facts)};
}

// The sum of the three is the number of sessions the nominal count starts from. Mind the order,
// blocked before idle: counts(3, 0, 1) is 3 working and 1 idle.
Totals counts(std::int64_t working, std::int64_t blocked, std::int64_t idle) {
    return Totals{.working = working, .blocked = blocked, .idle = idle};
}

// The all-clear headline follows the local hour: pin the zone for these tests.
class TemplateVerdictTest : public testing::UtcZoneTest {};

TEST_F(TemplateVerdictTest, WordingsByStatus) {
    struct Case {
        const char* name;
        OverallStatus status;
        // Leading candidates with the same reason merge into one counted headline: failing,
        // failing, stuck gives "2 sessions keep failing." Stuck followed by failing does not
        // merge, and neither do two quota windows.
        std::vector<Candidate> candidates;
        Totals totals;
        // Moving this by 3600 changes the local hour and with it the all-clear wording, while the
        // totals stay the same.
        double now;
        const char* headline;
        // Absent, not empty, when there is nothing to add, as when the one flagged session is the
        // only one. An alert with two or more candidates has a subhead even at nominal 0, because
        // it also counts the further issues.
        std::optional<std::string> subhead;
        // Sessions minus distinct flagged sessions, but not below 0. With 4 sessions, candidates
        // for A, the quota and the feed leave 4 - 1 = 3, since quota and feed are not sessions.
        // Two flagged in a total of 1 give 0, not -1.
        std::int64_t nominal;
    } cases[] = {
        {"healthy, no sessions", kHealthy, {}, counts(0, 0, 0), kNow, "No sessions running.", std::nullopt, 0},
        {"healthy at 14:05", kHealthy, {}, counts(3, 0, 1), kNow, "Nothing blocked, nothing failing.",
         "3 working, 1 idle.", 4},
        {"healthy at 15:05", kHealthy, {}, counts(3, 0, 1), kNow + 3600, "All agents accounted for.",
         "3 working, 1 idle.", 4},
        {"healthy at 16:05", kHealthy, {}, counts(1, 0, 0), kNow + 7200, "All quiet. Nothing needs you.",
         "1 working.", 1},
        {"healthy, one fresh blocked session among three",
         kHealthy,
         {make("s1", "api", Reason::blocked, kHealthy)},
         counts(2, 1, 0),
         kNow,
         "api is waiting on you.",
         "2 others running clean.",
         2},
        {"healthy, the blocked session is the only one",
         kHealthy,
         {make("s1", "api", Reason::blocked, kHealthy)},
         counts(0, 1, 0),
         kNow,
         "api is waiting on you.",
         std::nullopt,
         0},
        {"healthy, two blocked among three",
         kHealthy,
         {make("s1", "api", Reason::blocked, kHealthy), make("s2", "web", Reason::blocked, kHealthy)},
         counts(1, 2, 0),
         kNow,
         "2 sessions are waiting on you.",
         "1 other running clean.",
         1},
        {"watch with nothing left", kWatch, {}, counts(2, 0, 1), kNow, "All clear again.", "Settling down.", 3},
        {"alert with nothing left", kAlert, {}, counts(2, 0, 0), kNow, "All clear again.", "Settling down.", 2},
        {"watch, two failing first",
         kWatch,
         {make("s1", "api", Reason::failing, kWatch), make("s2", "web", Reason::failing, kWatch),
          make("s3", "docs", Reason::stuck, kWatch)},
         counts(4, 0, 0),
         kNow,
         "2 sessions keep failing.",
         "1 other nominal.",
         1},
        {"watch, three stopped on API errors",
         kWatch,
         {make("s1", "api", Reason::stopped, kWatch), make("s2", "web", Reason::stopped, kWatch),
          make("s3", "docs", Reason::stopped, kWatch)},
         counts(1, 0, 3),
         kNow,
         "3 sessions stopped on API errors.",
         "1 other nominal.",
         1},
        {"watch, one stopped",
         kWatch,
         {make("s1", "api", Reason::stopped, kWatch)},
         counts(1, 0, 1),
         kNow,
         "api stopped on an API error.",
         "1 other nominal.",
         1},
        {"watch, two stuck",
         kWatch,
         {make("s1", "api", Reason::stuck, kWatch), make("s2", "web", Reason::stuck, kWatch)},
         counts(5, 0, 0),
         kNow,
         "2 sessions have gone quiet.",
         "3 others nominal.",
         3},
        {"watch, quota windows never coalesce",
         kWatch,
         {make("quota", "plan quota", Reason::quota, kWatch), make("quota", "plan quota", Reason::quota, kWatch)},
         counts(2, 0, 0),
         kNow,
         "Plan quota is climbing.",
         "2 others nominal.",
         2},
        {"watch, one stuck session",
         kWatch,
         {make("s1", "api", Reason::stuck, kWatch)},
         counts(1, 0, 0),
         kNow,
         "api has gone quiet mid-task.",
         std::nullopt,
         0},
        {"alert, blocked session, quota and feed among four",
         kAlert,
         {make("s1", "A", Reason::blocked, kAlert), make("quota", "plan quota", Reason::quota, kAlert),
          make("feed", "telemetry feed", Reason::feedStale, kAlert)},
         counts(3, 1, 0),
         kNow,
         "A is waiting on you.",
         "2 more issues. 3 nominal.",
         3},
        {"alert, exactly two candidates",
         kAlert,
         {make("s1", "A", Reason::blocked, kAlert), make("s2", "B", Reason::failing, kAlert)},
         counts(2, 0, 0),
         kNow,
         "A is waiting on you.",
         "1 more issue. 0 nominal.",
         0},
        {"alert, one candidate follows the watch rule",
         kAlert,
         {make("feed", "telemetry feed", Reason::feedStale, kAlert)},
         counts(1, 0, 0),
         kNow,
         "The feed has gone stale.",
         "1 other nominal.",
         1},
        {"one session with two candidates counts once",
         kAlert,
         {make("s1", "api", Reason::failing, kAlert), make("s1", "api", Reason::stuck, kWatch)},
         counts(2, 0, 0),
         kNow,
         "api keeps failing.",
         "1 more issue. 1 nominal.",
         1},
        {"more flagged than sessions gives nominal 0",
         kWatch,
         {make("s1", "api", Reason::stuck, kWatch), make("s2", "web", Reason::failing, kWatch)},
         counts(1, 0, 0),
         kNow,
         "api has gone quiet mid-task.",
         std::nullopt,
         0},
    };
    for (const auto& c : cases) {
        // All rows share the assertions below, so a failure needs the row's name to be found.
        SCOPED_TRACE(c.name);
        Verdict v = TemplateVerdict::generate(c.status, c.candidates, c.totals, 3, c.now);
        EXPECT_EQ(v.overallStatus, c.status);
        EXPECT_EQ(v.headline, c.headline);
        EXPECT_EQ(v.subhead, c.subhead);
        EXPECT_EQ(v.nominalCount, c.nominal);
        EXPECT_EQ(v.source, Verdict::Source::template_);
        // The time passed in is the time stamped, which keeps the result independent of the real
        // clock.
        EXPECT_EQ(v.generatedAt, c.now);
        // No row has more than three candidates, so here all of them are featured; the cut itself
        // is tested below.
        EXPECT_EQ(v.featured.size(), std::min<std::size_t>(3, c.candidates.size()));
    }
}

TEST_F(TemplateVerdictTest, FeaturesTheFirstCandidatesWithCaptions) {
    std::vector<Candidate> five;
    for (const char* id : {"a", "b", "c", "d", "e"}) five.push_back(make(id, id, Reason::stuck, kWatch, {"f1", "f2"}));
    Verdict three = TemplateVerdict::generate(kWatch, five, counts(5, 0, 0), 3, kNow);
    ASSERT_EQ(three.featured.size(), 3u);
    // The third entry is still "c": the cut keeps the given order and does not sort again. Its
    // caption joins both facts with a middle dot.
    EXPECT_EQ(three.featured[2], (Verdict::Featured{"c", "f1 \u00B7 f2", kWatch}));
    EXPECT_TRUE(TemplateVerdict::generate(kWatch, five, counts(5, 0, 0), 0, kNow).featured.empty());
    // A negative limit must act like 0. Turned into an unsigned size as it is, -1 would be huge
    // and let all five through.
    EXPECT_TRUE(TemplateVerdict::generate(kWatch, five, counts(5, 0, 0), -1, kNow).featured.empty());
}

TEST_F(TemplateVerdictTest, AllClearFollowsTheLocalZone) {
    // The last argument replaces the zone already set by the fixture. EST5 is a fixed offset of
    // five hours with no summer time, so the expected hour does not depend on the date.
    setenv("TZ", "EST5", 1);  // 14:05 UTC is 09:05 here
    // Not every local time function rereads TZ by itself, so the change is made known to the C
    // library first.
    tzset();
    // The table expects another headline for the same instant in UTC, so this fails if the hour is
    // taken without the zone.
    EXPECT_EQ(TemplateVerdict::generate(kHealthy, {}, counts(1, 0, 0), 3, kNow).headline,
              "Everything running clean.");
}

TEST(TemplateVerdictParts, CaptionsAndSummaries) {
    // A caption takes at most the first two facts. One fact stands without a separator, and none
    // gives an empty text.
    struct CaptionCase {
        std::vector<std::string> facts;
        const char* caption;
    } captions[] = {
        {{"waiting 3m", "Edit"}, "waiting 3m \u00B7 Edit"},
        {{"waiting 3m", "Edit", "never shown"}, "waiting 3m \u00B7 Edit"},
        {{"waiting 3m"}, "waiting 3m"},
        {{}, ""},
    };
    for (const auto& c : captions) {
        SCOPED_TRACE(c.caption);
        // The facts are passed explicitly, so the row without any overrides the default fact of
        // make.
        EXPECT_EQ(TemplateVerdict::caption(make("s1", "api", Reason::blocked, kWatch, c.facts)), c.caption);
    }
    EXPECT_EQ(TemplateVerdict::caption(make("s1", "api", Reason::blocked, kWatch, {"a", "b"})), "a \xC2\xB7 b");

    EXPECT_EQ(TemplateVerdict::summary(counts(0, 0, 0)), "");
    EXPECT_EQ(TemplateVerdict::summary(counts(3, 0, 1)), "3 working, 1 idle.");
    // Parts that are 0 are left out, and idle comes before blocked, unlike the argument order of
    // counts.
    EXPECT_EQ(TemplateVerdict::summary(counts(1, 2, 3)), "1 working, 3 idle, 2 blocked.");
    // With no candidates there is nothing to merge, and no first element may be read.
    EXPECT_EQ(TemplateVerdict::coalescedHeadline({}), std::nullopt);
}

TEST(VerdictJson, LeavesAbsentSubheadOutAndDecodes) {
    // The subhead stays unset here. The half second in generatedAt is exact in binary, so
    // comparing it after the round trip is sound.
    Verdict v{.overallStatus = kWatch,
              .headline = "api is waiting on you.",
              .featured = {{"s1", "waiting 3m", kWatch}},
              .nominalCount = 2,
              .source = Verdict::Source::llm,
              .generatedAt = 1767621900.5};
    // Objects are compared whole, so a subhead written as null would fail just as a wrong value
    // would.
    EXPECT_EQ(toJson(v), Json::parse(R"({"overallStatus":"watch","headline":"api is waiting on you.",
        "featured":[{"id":"s1","caption":"waiting 3m","severity":"watch"}],"nominalCount":2,"source":"llm",
        "generatedAt":1767621900.5})"));
    EXPECT_EQ(verdictFromJson(toJson(v)), v);
    v.subhead = "2 others nominal.";
    v.source = Verdict::Source::template_;
    // The enumerator has its underscore because template is a keyword; the text in the JSON goes
    // without it.
    EXPECT_EQ(toJson(v)["source"], "template");
    EXPECT_EQ(verdictFromJson(toJson(v)), v);
    Json missing = toJson(v);
    missing.erase("nominalCount");
    // A missing count makes decoding fail as a whole instead of passing for 0.
    EXPECT_FALSE(verdictFromJson(missing));
}

}  // namespace
}  // namespace corvane
