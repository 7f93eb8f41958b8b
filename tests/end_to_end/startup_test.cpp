// Start-up, restart and shutdown of the real binary: settings, journal replay, signals.
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "tests/end_to_end/running_hub.h"

namespace corvane::test {
namespace {

class HubStartup : public RunningHub {
protected:
    void SetUp() override {}  // each test starts the hub itself

    // Starts with exactly `environment` (no CC_PORT or CC_TOKEN unless given).
    void startWith(std::map<std::string, std::string> environment, std::uint16_t expectPort) {
        port_ = expectPort;
        hub_ = std::make_unique<HubProcess>(data_.path(), std::move(environment));
        ASSERT_TRUE(hub_->waitUntilListening(port_)) << hub_->standardError();
    }

    Json settingsFile() const { return parseJson(readFile(folder() / "config.json")).value_or(Json()); }

    static mode_t modeOf(const std::filesystem::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 0777;
    }

    static std::string hook(const std::string& session, const std::string& event, double rx) {
        return R"({"session_id":")" + session + R"(","hook_event_name":")" + event + R"(","cwd":"/work/)" + session +
               R"(","_rx":)" + std::to_string(rx) + "}";
    }
    static double nowSeconds() { return static_cast<double>(std::time(nullptr)); }
};

std::vector<std::string> sessionIds(const Json& snapshot) {
    std::vector<std::string> ids;
    if (!snapshot.is_object()) return ids;
    for (const auto& session : snapshot["sessions"]) ids.push_back(session["id"]);
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST_F(HubStartup, ARestartReplaysTheJournalBeforeTheFirstScreen) {
    start();
    ASSERT_EQ(post("/webhooks/claude", R"({"session_id":"a","hook_event_name":"UserPromptSubmit"})").status, 200);
    ASSERT_EQ(post("/webhooks/claude", R"({"session_id":"b","hook_event_name":"Notification"})").status, 200);
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(folder() / "config.json"), 0600u);
    EXPECT_EQ(modeOf(journalFile()), 0600u);

    restart();
    EXPECT_EQ(get("/healthz").body, R"({"ok":true,"sessions":2,"clients":0})");
    EXPECT_EQ(sessionIds(firstSnapshot()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(HubStartup, ADamagedJournalLineCostsOnlyItself) {
    double now = nowSeconds();
    writeFile(journalFile(), hook("first", "UserPromptSubmit", now - 20) + "\n" +
                                 "{\"session_id\":\"cut\",\"hook_ev\n" + "\n" +
                                 hook("second", "Stop", now - 10) + "\n" +
                                 "{\"session_id\":\"unfinished\"");
    start();
    EXPECT_EQ(sessionIds(firstSnapshot()), (std::vector<std::string>{"first", "second"}));
    // The next event starts a line of its own instead of finishing the damaged one.
    ASSERT_EQ(post("/webhooks/claude", R"({"session_id":"third","hook_event_name":"UserPromptSubmit"})").status, 200);
    restart();
    EXPECT_EQ(sessionIds(firstSnapshot()), (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(HubStartup, AJournalOverFiftyMillionBytesIsCutToItsLastTenMillion) {
    double now = nowSeconds();
    std::string old = hook("old", "UserPromptSubmit", now - 60) + "\n";
    std::string content;
    while (content.size() < 38'000'000) content += old;  // only the last 10 MB survive
    std::string recent;
    for (int i = 0; content.size() + recent.size() <= 50'000'000; ++i) {
        recent += hook("recent" + std::to_string(i % 3), "UserPromptSubmit", now - 30) + "\n";
    }
    writeFile(journalFile(), content + recent);
    start({}, std::chrono::seconds(120));
    auto size = std::filesystem::file_size(journalFile());
    EXPECT_LE(size, 10'000'000u);
    EXPECT_GT(size, 9'000'000u);
    EXPECT_EQ(sessionIds(firstSnapshot()), (std::vector<std::string>{"recent0", "recent1", "recent2"}));
}

TEST_F(HubStartup, PortAndTokenComeFromTheSettingsFileWhenTheEnvironmentIsSilent) {
    std::uint16_t filePort = freeLoopbackPort();
    writeFile(folder() / "config.json",
              R"({"port":")" + std::to_string(filePort) + R"(","token":"file-token","boardView":"detail",)"
              R"("segmentHold":"12.0","stray":"x"})");
    startWith({}, filePort);
    EXPECT_EQ(post("/webhooks/claude", "{}", "file-token").status, 200);
    EXPECT_EQ(post("/webhooks/claude", "{}", kToken).status, 403);
    Json display = firstSnapshot()["display"];
    EXPECT_EQ(display["boardView"], "detail");
    EXPECT_EQ(display["segmentHold"], 12.0);
    EXPECT_FALSE(settingsFile().contains("stray"));
    ASSERT_EQ(stop(), 0);

    // The environment wins, and what it gave is kept for the next start.
    std::uint16_t envPort = freeLoopbackPort();
    startWith({{"CC_PORT", std::to_string(envPort)}, {"CC_TOKEN", "env-token"}}, envPort);
    EXPECT_EQ(post("/webhooks/claude", "{}", "env-token").status, 200);
    EXPECT_EQ(settingsFile()["port"], std::to_string(envPort));
    EXPECT_EQ(settingsFile()["token"], "env-token");
    EXPECT_EQ(settingsFile()["boardView"], "detail");
}

TEST_F(HubStartup, WithoutATokenAnywhereAFreshOneIsMadeAndKept) {
    std::uint16_t port = freeLoopbackPort();
    startWith({{"CC_PORT", std::to_string(port)}, {"CC_TOKEN", ""}}, port);
    std::string token = settingsFile()["token"];
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{16}"))) << token;
    EXPECT_EQ(post("/webhooks/claude", "{}", token).status, 200);
    EXPECT_EQ(post("/webhooks/claude", "{}", std::nullopt).status, 403);
    ASSERT_EQ(stop(), 0);
    startWith({{"CC_PORT", std::to_string(port)}}, port);
    EXPECT_EQ(settingsFile()["token"], token);
}

TEST_F(HubStartup, ATakenPortEndsTheProcessSayingWhatToDo) {
    start();
    const std::string taken = "port " + std::to_string(port_) + " is taken (another Corvane Hub? `" +
                              CORVANE_HUB_BINARY + " control status`); choose another with --port or CC_PORT\n";
    for (std::vector<std::string> arguments : {std::vector<std::string>{}, std::vector<std::string>{"--headless"}}) {
        SCOPED_TRACE(arguments.size());
        HubProcess second(data_.path(), {{"CC_PORT", std::to_string(port_)}, {"CC_TOKEN", kToken}}, arguments);
        EXPECT_EQ(second.waitForExit(), 1);
        std::string error = second.standardError();
        // The only line is the error, with its time and level; no banner before it.
        EXPECT_TRUE(std::regex_match(error.substr(0, error.find(' ') + 1), std::regex(R"(\S+Z )"))) << error;
        EXPECT_EQ(error.substr(error.find(' ') + 1), "error " + taken) << error;
    }
}

// A read-only mount over `folder`; root writes through any file mode, not through that.
class ReadOnlyMount {
public:
    explicit ReadOnlyMount(const std::filesystem::path& folder) : folder_(folder) {
        ready_ = ::geteuid() == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=64k,mode=0700") == 0;
    }
    ~ReadOnlyMount() {
        if (ready_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
    bool ready() const { return ready_; }

private:
    std::filesystem::path folder_;
    bool ready_ = false;
};

TEST_F(HubStartup, ASettingsFolderThatTakesNoFilesEndsTheStartWithOneLineNamingIt) {
    // A file stands where the data folder would be: no folder can be made under it.
    writeFile(data_.path() / "not-a-folder", "x");
    struct Case {
        const char* name;
        std::filesystem::path dataHome;  // the settings folder is its CorvaneHub
        const char* reason;
    } cases[] = {
        {"under a file", data_.path() / "not-a-folder", "Not a directory"},
        {"on a read-only mount", data_.path(), "Read-only file system"},
    };
    int ran = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(folder());
        std::optional<ReadOnlyMount> mount;
        const std::filesystem::path settingsFolder = c.dataHome / "CorvaneHub";
        if (settingsFolder == folder()) {
            mount.emplace(folder());
            if (!mount->ready()) continue;  // mounting needs root
        }
        ++ran;
        HubProcess hub(c.dataHome, {{"CC_PORT", std::to_string(freeLoopbackPort())}});
        EXPECT_EQ(hub.waitForExit(), 1);
        const std::string error = hub.standardError();
        EXPECT_TRUE(std::regex_match(error, std::regex(R"(\S+Z error settings: the settings folder [^\n]+\n)")))
            << "one line, no banner: " << error;
        EXPECT_NE(error.find("the settings folder " + settingsFolder.string() + " takes no files ("), std::string::npos)
            << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find("make it writable for this user, or set XDG_DATA_HOME to a folder that is"),
                  std::string::npos)
            << error;
    }
    EXPECT_GE(ran, 1);
}

TEST_F(HubStartup, AStoredHoldOutsideItsRangeFallsBackToTheDefaultWithAWarning) {
    for (const char* stored : {"1e-300", "2200000"}) {
        SCOPED_TRACE(stored);
        writeFile(folder() / "config.json", std::string(R"({"segmentHold":")") + stored + R"("})");
        start();
        EXPECT_EQ(firstSnapshot()["display"]["segmentHold"], 28.0);
        ASSERT_EQ(stop(), 0);
        EXPECT_NE(hub_->standardError().find("warn  settings: \"segmentHold\" is "), std::string::npos)
            << hub_->standardError();
        EXPECT_NE(hub_->standardError().find(", not from 3 to 3600 seconds: the glance page holds each item for the "
                                             "default 28 s"),
                  std::string::npos)
            << hub_->standardError();
    }
}

TEST_F(HubStartup, SignalsStopTheHubGracefullyWithStatusZero) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        start();
        // An idle keep-alive connection does not hold the stop up.
        TestConnection idle(port_);
        idle.send("GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n");
        ASSERT_TRUE(idle.readResponse());
        EXPECT_EQ(stop(signal), 0);
        EXPECT_TRUE(idle.closedByPeer());
        std::string log = hub_->standardError();
        EXPECT_TRUE(log.ends_with(std::string(" info  shutting down on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                  "\n"))
            << log;
        EXPECT_EQ(log.find(" warn "), std::string::npos) << log;
        EXPECT_EQ(log.find(" error "), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace corvane::test
