// The real binary in an environment whose locale writes decimals with a
// comma, started as a user starts it (tray mode) but with no display to
// reach: the desktop toolkit is still initialised, and used to switch the
// process's locale, after which OTLP values written as text were skipped.
#include "tests/end_to_end/running_hub.h"
#include "tests/support/comma_locale.h"

namespace corvane::test {
namespace {

class HubLocale : public RunningHub {
protected:
    void SetUp() override {}  // the hub starts with the locale in its environment
};

TEST_F(HubLocale, TextDecimalsAreReadWhateverTheEnvironmentsLocale) {
    TempFolder scratch;
    std::string why;
    auto comma = findCommaLocale(scratch.path(), why);
    if (!comma) GTEST_SKIP() << why;
    std::map<std::string, std::string> environment{
        {"LC_ALL", comma->name}, {"LANG", comma->name}, {"DISPLAY", ":31999"}, {"WAYLAND_DISPLAY", "no-such-display"}};
    if (comma->locPath) environment["LOCPATH"] = *comma->locPath;
    start(environment);

    ASSERT_EQ(post("/webhooks/claude", R"({"session_id":"s","hook_event_name":"UserPromptSubmit"})").status, 200);
    const std::string metrics =
        R"({"resourceMetrics":[{"scopeMetrics":[{"metrics":[{"name":"claude_code.cost.usage","sum":{)"
        R"("aggregationTemporality":1,"dataPoints":[{"asDouble":"0.25","attributes":[)"
        R"({"key":"session.id","value":{"stringValue":"s"}}]}]}}]}]}]})";
    ASSERT_EQ(post("/v1/metrics", metrics).status, 200);
    EXPECT_EQ(firstSnapshot()["sessions"][0]["tokens"]["costUSD"], 0.25);
}

}  // namespace
}  // namespace corvane::test
