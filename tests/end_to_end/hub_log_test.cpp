// What the real binary says on standard error: the start-up banner, notable
// events with their level and time, and one line per request with --verbose.
#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/end_to_end/running_hub.h"

namespace corvane::test {
namespace {

class HubLog : public RunningHub {
protected:
    void SetUp() override {}  // each test starts the hub itself

    // Standard error once it holds `fragment` (the hub writes while the test
    // goes on); what it holds at the deadline otherwise.
    std::string errorOnceItSays(const std::string& fragment, std::chrono::seconds patience = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + patience;
        std::string text = hub_->standardError();
        while (text.find(fragment) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            text = hub_->standardError();
        }
        return text;
    }

    static std::string hookLine(const std::string& session) {
        return R"({"session_id":")" + session + R"(","hook_event_name":"UserPromptSubmit","_rx":)" +
               std::to_string(static_cast<double>(std::time(nullptr)) - 10) + "}\n";
    }
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The line that holds `fragment` at `level`; empty when there is none.
std::string lineWith(const std::string& text, const std::string& level, const std::string& fragment) {
    for (const auto& line : linesOf(text)) {
        if (line.find(" " + level + " ") == 24 && line.find(fragment) != std::string::npos) return line;
    }
    return "";
}

int levelCount(const std::string& text, const std::string& level) {
    auto lines = linesOf(text);
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& line) { return line.find(" " + level + " ") == 24; }));
}

// A banner line with what differs from machine to machine, and from the
// README's example, made one word: the time, paths, addresses, the port and
// the journal's count.
std::string bannerShape(std::string line) {
    static const std::vector<std::pair<std::regex, std::string>> kVarying = {
        {std::regex(R"(^\s*\S+Z )"), ""},
        {std::regex("`[^` ]*corvane-hub "), "`CORVANE-HUB "},
        {std::regex(R"(settings in [^;]+;)"), "settings in FOLDER;"},
        {std::regex(R"(\d+\.\d+\.\d+\.\d+)"), "ADDRESS"},
        {std::regex(R"(port \d+)"), "port PORT"},
        {std::regex(R"(ADDRESS:\d+)"), "ADDRESS:PORT"},
        {std::regex(R"(replayed \d+ events?)"), "replayed N events"},
    };
    for (const auto& [pattern, word] : kVarying) line = std::regex_replace(line, pattern, word);
    return line;
}

// The README's example of the banner: the first block of indented log lines.
std::vector<std::string> readmeBanner() {
    std::ifstream readme(CORVANE_README);
    const std::regex logLine(R"(    \d{4}-\d\d-\d\dT\S+Z (info|warn) .*)");
    std::vector<std::string> lines;
    for (std::string line; std::getline(readme, line);) {
        if (std::regex_match(line, logLine)) {
            lines.push_back(line);
        } else if (!lines.empty()) {
            break;
        }
    }
    return lines;
}

// A user compares the README with what their hub says: they must match.
TEST_F(HubLog, TheReadmeShowsTheBannerAsTheHubPrintsIt) {
    start({}, std::chrono::seconds(10), {"--headless"});
    // From its first line to the journal's, which ends it.
    std::vector<std::string> real;
    for (const auto& line : linesOf(errorOnceItSays("journal: replayed"))) {
        std::string shape = bannerShape(line);
        if (real.empty() && !shape.starts_with("info  Corvane Hub ")) continue;
        real.push_back(shape);
        if (shape.starts_with("info  journal: replayed")) break;
    }
    const bool onTheNetwork = std::any_of(real.begin(), real.end(),
                                          [](const std::string& line) { return line.starts_with("info  on the network"); });
    std::vector<std::string> shown;
    for (const auto& line : readmeBanner()) {
        std::string shape = bannerShape(line);
        // This machine may have no address on a network, and then no such line.
        if (!onTheNetwork && shape.starts_with("info  on the network")) continue;
        shown.push_back(shape);
    }
    ASSERT_FALSE(shown.empty()) << "no banner in " << CORVANE_README;
    EXPECT_EQ(shown, std::vector<std::string>(real.begin(), real.begin() + std::min(real.size(), shown.size())));
    EXPECT_EQ(real.size(), shown.size()) << "the banner has more lines than the README shows";
}

TEST_F(HubLog, TheBannerSaysWhereThePagesAndSettingsAreAndWhatCameBack) {
    writeFile(journalFile(), hookLine("a") + "{\"session_id\":\"cut\n" + hookLine("b"));
    start({}, std::chrono::seconds(10), {"--headless"});
    std::string log = errorOnceItSays("journal: replayed");
    const std::string port = std::to_string(port_);

    EXPECT_NE(lineWith(log, "info", "Corvane Hub " CORVANE_VERSION), "") << log;
    EXPECT_NE(lineWith(log, "info", "listening on port " + port + " of every interface; pages: http://127.0.0.1:" +
                                        port + "/ (glance) and http://127.0.0.1:" + port + "/classic?pin (detail)"),
              "")
        << log;
    EXPECT_NE(lineWith(log, "info", "settings in " + folder().string() + ";"), "") << log;
    // The test's binary is not on the PATH: the banner names it by its path.
    EXPECT_NE(lineWith(log, "info", "`" CORVANE_HUB_BINARY " control token`"), "") << log;
    EXPECT_NE(lineWith(log, "info", "tray: none (--headless)"), "") << log;
    EXPECT_NE(lineWith(log, "info", "phrasing: off"), "") << log;
    EXPECT_NE(lineWith(log, "info", "journal: replayed 2 events"), "") << log;
    EXPECT_NE(lineWith(log, "warn", "journal: skipped 1 line "), "") << log;
    EXPECT_EQ(log.find(kToken), std::string::npos) << "never the token itself";
    for (const auto& line : linesOf(log)) {
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (info |warn |error) \S.*)")))
            << line;
    }

    // The command the banner names prints what senders need.
    CommandRun token = command({"control", "token"});
    EXPECT_EQ(token.exitCode, 0) << token.err;
    EXPECT_EQ(token.out, std::string(kToken) + "\n");

    // Requests leave no line without --verbose.
    ASSERT_EQ(get("/healthz").status, 200);
    ASSERT_EQ(stop(), 0);
    log = hub_->standardError();
    EXPECT_EQ(log.find("/healthz"), std::string::npos) << log;
    EXPECT_NE(lineWith(log, "info", "shutting down on SIGTERM"), "") << log;
    EXPECT_EQ(levelCount(log, "warn"), 1) << "no other warning: " << log;
    EXPECT_EQ(levelCount(log, "error"), 0) << log;
}

TEST_F(HubLog, ATornLastLineIsCutOffAtStartAndSaidThenOnly) {
    // What a crash in the middle of a write leaves.
    const std::string torn = R"({"session_id":"torn","hook_ev)";
    writeFile(journalFile(), hookLine("a") + torn);
    start({}, std::chrono::seconds(10), {"--headless"});
    std::string log = errorOnceItSays("journal: replayed");
    EXPECT_NE(lineWith(log, "warn", "journal: cut off a torn last line (" + std::to_string(torn.size()) + " bytes)"),
              "")
        << log;
    EXPECT_EQ(log.find("skipped"), std::string::npos) << log;
    ASSERT_EQ(stop(), 0);
    const std::string journal = readFile(journalFile());
    EXPECT_TRUE(journal.ends_with("\n")) << journal;
    EXPECT_EQ(journal.find("torn"), std::string::npos) << journal;

    start({}, std::chrono::seconds(10), {"--headless"});
    log = errorOnceItSays("journal: replayed");
    EXPECT_NE(lineWith(log, "info", "journal: replayed 1 event"), "") << log;
    EXPECT_EQ(levelCount(log, "warn"), 0) << "nothing torn, nothing skipped: " << log;
}

TEST_F(HubLog, FilesThatCannotBeWrittenAreAWarningAndEventsStillApply) {
    // Root ignores file modes, so a folder stands where each file would be: no
    // write reaches them, whoever runs the test.
    std::filesystem::create_directories(folder() / "config.json");
    std::filesystem::create_directories(journalFile());
    start();
    std::string log = errorOnceItSays("settings file cannot be written");
    EXPECT_NE(lineWith(log, "warn", "settings file cannot be written (cannot replace " +
                                        (folder() / "config.json").string()),
              "")
        << log;

    ASSERT_EQ(post("/webhooks/claude", R"({"session_id":"s1","hook_event_name":"UserPromptSubmit"})").status, 200);
    EXPECT_EQ(get("/healthz").body, R"({"ok":true,"sessions":1,"clients":0,"journal":"degraded"})");
    EXPECT_EQ(firstSnapshot()["sessions"][0]["id"], "s1");
    // A choice that cannot be stored still reaches the screens; the streak is said once.
    auto changed = httpRequest(port_, "POST", "/control", {{"x-cc-token", kToken}}, R"({"view":"detail"})");
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(firstSnapshot()["display"]["boardView"], "detail");
    log = hub_->standardError();
    EXPECT_EQ(log.find("settings file cannot be written"), log.rfind("settings file cannot be written")) << log;
    EXPECT_NE(lineWith(log, "warn", "journal cannot be written (Is a directory)"), "") << log;
}

TEST_F(HubLog, VerboseAddsOneLinePerRequestWithoutBodiesOrTokens) {
    // No display to reach, so the hub says why it shows no tray.
    start({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, std::chrono::seconds(10), {"--verbose"});
    ASSERT_EQ(post("/webhooks/claude", R"({"session_id":"s1","hook_event_name":"UserPromptSubmit","prompt":"my-secret-plan"})")
                  .status,
              200);
    ASSERT_EQ(get("/classic?pin&token=test-token").status, 200);
    ASSERT_EQ(post("/statusline", "{}", std::nullopt).status, 403);
    ASSERT_TRUE(TestWebSocket(port_, "/ws?key=my-screen-key").accepted());
    // A request's line follows its answer, so each may come after the next answer.
    errorOnceItSays("POST /webhooks/claude 200");
    errorOnceItSays("GET /classic 200");
    errorOnceItSays("GET /ws 101");
    std::string log = errorOnceItSays("POST /statusline 403");

    EXPECT_TRUE(std::regex_search(log, std::regex(R"(info  POST /webhooks/claude 200, \d+ bytes in, 11 out, \d+\.\d ms\n)")))
        << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(info  GET /classic 200, 0 bytes in, \d+ out, \d+\.\d ms\n)"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(info  POST /statusline 403, 0 bytes in, \d+ out, )"))) << log;
    EXPECT_NE(lineWith(log, "info", "tray: none (no desktop display)"), "") << log;
    EXPECT_EQ(log.find("my-secret-plan"), std::string::npos);
    EXPECT_EQ(log.find(kToken), std::string::npos);
    EXPECT_EQ(log.find("?pin&token"), std::string::npos) << "no query";
    EXPECT_EQ(log.find("my-screen-key"), std::string::npos) << "never a screen key";
}

}  // namespace
}  // namespace corvane::test
