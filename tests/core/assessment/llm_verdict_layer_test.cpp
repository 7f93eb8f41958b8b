#include "core/assessment/llm_verdict_layer.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using Numbers = std::set<std::int64_t>;
constexpr double kNow = 1700000000.5;

Candidate blocked(std::string id, std::string label, OverallStatus severity, std::vector<std::string> facts) {
    return {std::move(id), std::move(label), Candidate::Reason::blocked, severity, std::move(facts)};
}

Candidate quota(OverallStatus severity, std::string fact) {
    return {"quota", "plan quota", Candidate::Reason::quota, severity, {std::move(fact)}};
}

Totals counts(std::int64_t working, std::int64_t blockedCount, std::int64_t idle) {
    return Totals{.working = working, .blocked = blockedCount, .idle = idle};
}

std::string repeat(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(LLMVerdictLayer, IntegersAreRunsOfDecimalDigits) {
    struct Case {
        const char* name;
        std::string text;
        Numbers expected;
    } cases[] = {
        {"duration", "waiting 32s", {32}},
        {"decimal point splits", "2.5k", {2, 5}},
        {"thousands separator splits", "1,200", {1, 200}},
        {"minus sign is no numeral", "\xE2\x88\x92" "3", {3}},
        {"leading zeros", "007", {7}},
        {"several runs", "a1b22c333 1", {1, 22, 333}},
        {"vulgar fraction ignored", "\xC2\xBD", {}},
        {"digit and fraction are one run, ignored", "3\xC2\xBD", {}},
        {"arabic-indic digits", "\xD9\xA3\xD9\xA2", {32}},
        {"fullwidth digits", "\xEF\xBC\x93\xEF\xBC\x92", {32}},
        {"mathematical bold digits", "\xF0\x9D\x9F\x97", {9}},
        {"roman numeral ignored", "\xE2\x85\xAB", {}},
        {"superscript joins the run", "x2\xC2\xB2", {}},
        {"largest 64-bit integer", "9223372036854775807", {INT64_MAX}},
        {"past 64 bits ignored", "9223372036854775808 and 4", {4}},
        {"broken byte ends a run", "1\xFF" "2", {1, 2}},
        {"no numbers", "All quiet. Nothing needs you.", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LLMVerdictLayer::integers(c.text), c.expected);
    }
}

TEST(LLMVerdictLayer, NumbersThatCannotBeReadAreFlagged) {
    struct Case {
        const char* name;
        std::string text;
        bool uncheckable;
    } cases[] = {
        {"plain digits", "waiting 32s", false},
        {"fullwidth digits", "\xEF\xBC\x93\xEF\xBC\x92", false},
        {"vulgar fraction", "\xC2\xBD done", true},
        {"digit with superscript", "x2\xC2\xB2", true},
        {"roman numeral", "\xE2\x85\xAB", true},
        {"past 64 bits", "9223372036854775808", true},
        {"no numbers", "All quiet.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LLMVerdictLayer::hasUncheckableNumber(c.text), c.uncheckable);
    }
}

TEST(LLMVerdictLayer, AllowedNumbersAreCountsNominalCandidateCountAndFacts) {
    struct Case {
        const char* name;
        std::vector<Candidate> candidates;
        Totals totals;
        Numbers expected;
    } cases[] = {
        {"one blocked session among three",
         {blocked("s1", "payments-api", OverallStatus::watch, {"waiting 32s"})},
         counts(2, 1, 0),
         {0, 1, 2, 3, 32}},
        {"no candidates", {}, counts(3, 0, 1), {0, 1, 3, 4}},
        {"quota is no session; a repeated id counts once",
         {blocked("s1", "api", OverallStatus::alert, {"waiting 12m", "git push origin v2"}),
          {"s1", "api", Candidate::Reason::failing, OverallStatus::watch, {"3 failed tool calls in a row"}},
          quota(OverallStatus::watch, "5-hour window at 64%")},
         counts(4, 1, 0),
         // counts 4, 1, 0; sum 5; nominal 5 - 1 = 4; three candidates; 12, 2, 3, 5, 64 from the facts.
         {0, 1, 2, 3, 4, 5, 12, 64}},
        {"nominal never below zero",
         {blocked("a", "a", OverallStatus::alert, {}), blocked("b", "b", OverallStatus::alert, {})},
         counts(0, 1, 0),
         {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LLMVerdictLayer::allowedNumbers(c.candidates, c.totals), c.expected);
    }
}

TEST(LLMVerdictLayer, PromptReadsToTheCharacter) {
    const std::string closing =
        "Write the verdict. Echo the status exactly. Calm, measured wording; alarmed wording only if status is "
        "alert. Do not use any number that does not appear above. Feature at most 3 ids, only from the flagged "
        "list, most important first. For each featured item write a caption saying what the session is doing or "
        "waiting for in plain words: translate raw shell commands into their intent ('wants to commit the label "
        "fix', 'asking to run the test suite'). Keep durations like 'waiting 32s' exactly as given. If several items "
        "share one cause, the subhead may say so plainly. Vary all-clear phrasing naturally when nothing is flagged.";

    EXPECT_EQ(LLMVerdictLayer::prompt(OverallStatus::watch,
                                      {blocked("s1", "payments-api", OverallStatus::watch, {"waiting 32s"})},
                                      counts(2, 1, 0), 3),
              "Fleet status: watch\n"
              "Sessions: 2 working, 1 blocked, 0 idle.\n"
              "Flagged items (the ONLY things you may reference or feature):\n"
              "id=s1 label=payments-api reason=blocked severity=watch facts=waiting 32s\n"
              "\n" + closing);

    EXPECT_EQ(LLMVerdictLayer::prompt(OverallStatus::healthy, {}, counts(3, 0, 1), 3),
              "Fleet status: healthy\n"
              "Sessions: 3 working, 0 blocked, 1 idle.\n"
              "Flagged items (the ONLY things you may reference or feature):\n"
              "none\n"
              "\n" + closing);

    const std::string twoLines = LLMVerdictLayer::prompt(
        OverallStatus::alert,
        {blocked("s1", "api", OverallStatus::alert, {"waiting 12m", "git push"}),
         {"feed", "telemetry feed", Candidate::Reason::feedStale, OverallStatus::alert, {"no events for 6 min"}},
         {"s2", "web", Candidate::Reason::stuck, OverallStatus::watch, {}}},
        counts(1, 1, 0), 2);
    EXPECT_NE(twoLines.find("feature):\n"
                            "id=s1 label=api reason=blocked severity=alert facts=waiting 12m; git push\n"
                            "id=feed label=telemetry feed reason=feedStale severity=alert facts=no events for 6 min\n"
                            "id=s2 label=web reason=stuck severity=watch facts=\n"
                            "\nWrite the verdict."),
              std::string::npos);
    EXPECT_NE(twoLines.find("Feature at most 2 ids"), std::string::npos);
}

// One situation for the validation table: watch, 2 working, 1 blocked, 0 idle,
// the blocked session flagged, and the plan quota flagged twice.
struct Situation {
    OverallStatus status = OverallStatus::watch;
    std::vector<Candidate> candidates = {
        blocked("s1", "payments-api", OverallStatus::watch, {"waiting 32s"}),
        quota(OverallStatus::alert, "5-hour window at 84%"),
        quota(OverallStatus::watch, "7-day window at 55%"),
    };
    Totals totals = counts(2, 1, 0);
    std::int64_t maxFeatured = 3;
};

PhrasedVerdict answer(std::string headline, std::optional<std::string> subhead = std::nullopt,
                      std::vector<FeaturedItem> featured = {}, std::string status = "watch") {
    return {std::move(status), std::move(headline), std::move(subhead), std::move(featured)};
}

TEST(LLMVerdictLayer, ValidateRejectsAnswersThatBendTheFactsAndSaysWhichRule) {
    const std::string e = "e\xCC\x81";  // one character, three bytes
    const std::string accepted;
    const std::string statusRule = "the status was not echoed exactly (expected \"watch\")";
    const std::string uncheckable = "a number in the headline or subhead cannot be checked";
    struct Case {
        const char* name;
        PhrasedVerdict answer;
        std::string refusal;  // empty: accepted
    } cases[] = {
        {"plain answer", answer("payments-api is waiting on you."), accepted},
        {"status with a capital", answer("payments-api is waiting on you.", {}, {}, "Watch"), statusRule},
        {"status with a space", answer("payments-api is waiting on you.", {}, {}, "watch "), statusRule},
        {"another status", answer("All quiet.", {}, {}, "healthy"), statusRule},
        {"empty headline", answer(""), "empty headline"},
        {"headline of 90 characters", answer(repeat(e, 90)), accepted},
        {"headline of 91 characters", answer(repeat("h", 91)), "headline over 90 characters"},
        {"subhead of 120 characters", answer("h", repeat(e, 120)), accepted},
        {"subhead of 121 characters", answer("h", repeat("s", 121)), "subhead over 120 characters"},
        {"empty subhead", answer("h", ""), accepted},
        {"counts and sum", answer("3 sessions, 1 needs you", "2 others nominal."), accepted},
        {"a number not given", answer("4 sessions running"), "the headline or subhead uses 4, which the facts do not give"},
        {"a number not given in the subhead", answer("h", "6 others nominal."),
         "the headline or subhead uses 6, which the facts do not give"},
        {"a number in fullwidth digits", answer("\xEF\xBC\x94 sessions running"),
         "the headline or subhead uses 4, which the facts do not give"},
        {"a number that cannot be read", answer("Half (\xC2\xBD) the fleet waits"), uncheckable},
        {"fact numbers", answer("Quota at 84% while one waits 32s"), accepted},
        {"headline and subhead do not join digits", answer("Waiting 3", "2 running"), accepted},
        {"flagged session", answer("h", {}, {{"s1", "asks to deploy"}}), accepted},
        {"quota, though flagged twice", answer("h", {}, {{"quota", "plan nearly used"}}), accepted},
        {"unflagged session", answer("h", {}, {{"s9", "busy"}}), "features an id that was not flagged"},
        {"same id twice", answer("h", {}, {{"s1", "a"}, {"s1", "b"}}), "features the same id twice"},
        {"id differs in case", answer("h", {}, {{"S1", "a"}}), "features an id that was not flagged"},
    };
    const Situation s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = LLMVerdictLayer::check(c.answer, s.status, s.candidates, s.totals, s.maxFeatured, kNow);
        EXPECT_EQ(checked.refusal, c.refusal);
        EXPECT_EQ(checked.verdict.has_value(), c.refusal.empty());
        EXPECT_EQ(LLMVerdictLayer::validate(c.answer, s.status, s.candidates, s.totals, s.maxFeatured, kNow),
                  checked.verdict);
    }
}

TEST(LLMVerdictLayer, ValidateKeepsGoodCaptionsAndFallsBackForOthers) {
    const std::string e = "e\xCC\x81";
    struct Case {
        const char* name;
        FeaturedItem item;
        std::string expected;
    } cases[] = {
        {"fact number kept", {"s1", "waiting 32s for approval"}, "waiting 32s for approval"},
        {"other number replaced", {"s1", "waiting 33s"}, "waiting 32s"},
        {"unreadable number replaced", {"s1", "waiting \xC2\xBD min"}, "waiting 32s"},
        {"no digits kept", {"s1", "wants to commit the label fix"}, "wants to commit the label fix"},
        {"empty replaced", {"s1", ""}, "waiting 32s"},
        {"80 characters kept", {"s1", repeat(e, 80)}, repeat(e, 80)},
        {"81 characters replaced", {"s1", repeat("c", 81)}, "waiting 32s"},
        // The model saw both quota lines under one id: either window's number may appear.
        {"numbers of a repeated id", {"quota", "84% of 5 hours, 55% of 7 days"}, "84% of 5 hours, 55% of 7 days"},
        {"repeated id falls back to its first candidate", {"quota", "at 99%"}, "5-hour window at 84%"},
        {"another candidate's number replaced", {"quota", "waiting 32s"}, "5-hour window at 84%"},
    };
    const Situation s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto verdict =
            LLMVerdictLayer::validate(answer("h", {}, {c.item}), s.status, s.candidates, s.totals, 3, kNow);
        ASSERT_TRUE(verdict);
        ASSERT_EQ(verdict->featured.size(), 1u);
        EXPECT_EQ(verdict->featured[0].caption, c.expected);
    }
}

TEST(LLMVerdictLayer, ValidateBuildsThePhrasedVerdict) {
    const Situation s;
    auto verdict = LLMVerdictLayer::validate(
        answer("payments-api is waiting on you.", "Quota is climbing too.", {{"quota", "plan filling up"}, {"s1", "asks to deploy"}}),
        s.status, s.candidates, s.totals, s.maxFeatured, kNow);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(*verdict, (Verdict{
                            .overallStatus = OverallStatus::watch,
                            .headline = "payments-api is waiting on you.",
                            .subhead = "Quota is climbing too.",
                            // The model's order; severity from the first candidate of the id.
                            .featured = {{"quota", "plan filling up", OverallStatus::alert},
                                         {"s1", "asks to deploy", OverallStatus::watch}},
                            .nominalCount = 2,  // three sessions, one flagged; the quota is none
                            .source = Verdict::Source::llm,
                            .generatedAt = kNow,
                        }));

    // An empty subhead stays empty (the screens show nothing); an absent one stays absent.
    EXPECT_EQ(LLMVerdictLayer::validate(answer("h", ""), s.status, s.candidates, s.totals, 3, kNow)->subhead, "");
    EXPECT_FALSE(LLMVerdictLayer::validate(answer("h"), s.status, s.candidates, s.totals, 3, kNow)->subhead);
}

TEST(LLMVerdictLayer, ValidateDropsItemsPastTheMaximumUnseen) {
    const Situation s;
    const auto threeItems = answer("h", {}, {{"s1", "waiting 33s"}, {"quota", "filling"}, {"nobody", "x"}});
    auto two = LLMVerdictLayer::validate(threeItems, s.status, s.candidates, s.totals, 2, kNow);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->featured, (std::vector<Verdict::Featured>{{"s1", "waiting 32s", OverallStatus::watch},
                                                             {"quota", "filling", OverallStatus::alert}}));
    // With room for the third, its unknown id sinks the answer.
    EXPECT_FALSE(LLMVerdictLayer::validate(threeItems, s.status, s.candidates, s.totals, 3, kNow));
    // A maximum of 0 (or below) features nothing and checks no item.
    auto none = LLMVerdictLayer::validate(threeItems, s.status, s.candidates, s.totals, -1, kNow);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->featured.empty());
}

TEST(LLMVerdictLayer, ValidateWithNoCandidates) {
    auto verdict = LLMVerdictLayer::validate(answer("Everything is calm.", {}, {}, "healthy"), OverallStatus::healthy,
                                             {}, counts(3, 0, 1), 3, kNow);
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(verdict->featured.empty());
    EXPECT_EQ(verdict->nominalCount, 4);
    EXPECT_EQ(verdict->source, Verdict::Source::llm);
    // Nothing flagged, so any featured id is invented.
    EXPECT_FALSE(LLMVerdictLayer::validate(answer("Calm.", {}, {{"s1", "x"}}, "healthy"), OverallStatus::healthy, {},
                                           counts(3, 0, 1), 3, kNow));
}

}  // namespace
}  // namespace corvane
