#include "corvane_hub/store/settings_file.h"

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "core/text/json_values.h"
#include "tests/support/temp_folder.h"

namespace corvane {
namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return temp_.path() / "CorvaneHub"; }
    SettingsFile settings() const { return SettingsFile(folder()); }

    void writeFile(const std::string& content) const {
        std::filesystem::create_directories(folder());
        std::ofstream(settings().file()) << content;
    }
    std::string fileText() const {
        std::ifstream in(settings().file());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    Json fileJson() const { return parseJson(fileText()).value_or(Json()); }

    TempFolder temp_;
};

mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST_F(SettingsFileTest, FirstStartMakesAPrivateFolderAndFileWithAFreshToken) {
    PortAndToken first = settings().load({});
    EXPECT_EQ(first.port, 8787);
    EXPECT_TRUE(std::regex_match(first.token, std::regex("[0-9a-f]{16}"))) << first.token;
    EXPECT_TRUE(std::regex_match(first.controlToken, std::regex("[0-9a-f]{16}"))) << first.controlToken;
    EXPECT_NE(first.controlToken, first.token);
    EXPECT_EQ(fileText(),
              R"({"controlToken":")" + first.controlToken + R"(","port":"8787","token":")" + first.token + R"("})");
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(settings().file()), 0600u);

    PortAndToken second = settings().load({});
    EXPECT_EQ(second.token, first.token);
    EXPECT_EQ(second.controlToken, first.controlToken);
    // Nothing but the file itself is left in the folder (no temporary files).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), 1);
}

TEST_F(SettingsFileTest, PortComesFromEnvironmentThenFileThenDefault) {
    struct Case {
        const char* name;
        const char* envPort;
        const char* filePort;  // nullptr: no file
        std::int64_t expected;
    } cases[] = {
        {"environment", "9000", nullptr, 9000},
        {"environment wins over file", "9000", "9100", 9000},
        {"environment zero ignored", "0", "9100", 9100},
        {"environment text ignored", "abc", nullptr, 8787},
        {"environment empty ignored", "", nullptr, 8787},
        {"environment leading space ignored", " 9000", nullptr, 8787},
        {"file", "", "9100", 9100},
        {"file zero kept", "", "0", 0},
        {"file text ignored", "", "x", 8787},
        {"signed", "+9001", nullptr, 9001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder());
        if (c.filePort) writeFile(std::string(R"({"port":")") + c.filePort + R"(","token":"t"})");
        PortAndToken loaded = settings().load({.port = c.envPort});
        EXPECT_EQ(loaded.port, c.expected);
        EXPECT_EQ(fileJson()["port"], std::to_string(c.expected));
    }
}

TEST_F(SettingsFileTest, TokenFromEnvironmentWinsAndStays) {
    writeFile(R"({"port":"9100","token":"fromfile"})");
    EXPECT_EQ(settings().load({}).token, "fromfile");
    EXPECT_EQ(settings().load({.token = "fromenv"}).token, "fromenv");
    EXPECT_EQ(fileJson()["token"], "fromenv");
    EXPECT_EQ(settings().load({}).token, "fromenv");
}

// The control token steers the hub: it is never the token every sender holds.
TEST_F(SettingsFileTest, TheControlTokenComesFromEnvironmentThenFileAndIsNeverTheToken) {
    struct Case {
        const char* name;
        const char* file;
        SettingsEnvironment environment;
        const char* expected;  // nullptr: a fresh one
    } cases[] = {
        {"from the file", R"({"token":"t","controlToken":"c"})", {}, "c"},
        {"the environment wins", R"({"token":"t","controlToken":"c"})", {.controlToken = "e"}, "e"},
        {"an old file without one", R"({"token":"t"})", {}, nullptr},
        {"the token's value in the file", R"({"token":"t","controlToken":"t"})", {}, nullptr},
        {"the token's value in the environment", R"({"token":"t"})", {.controlToken = "t"}, nullptr},
        {"the environment's token, stored as the control token", R"({"token":"t","controlToken":"c"})",
         {.token = "c"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder());
        writeFile(c.file);
        PortAndToken loaded = settings().load(c.environment);
        if (c.expected) {
            EXPECT_EQ(loaded.controlToken, c.expected);
        } else {
            EXPECT_TRUE(std::regex_match(loaded.controlToken, std::regex("[0-9a-f]{16}"))) << loaded.controlToken;
        }
        EXPECT_NE(loaded.controlToken, loaded.token);
        EXPECT_EQ(fileJson()["controlToken"], loaded.controlToken);
        EXPECT_EQ(settings().storedControlToken(), loaded.controlToken);
        EXPECT_EQ(settings().load({}).controlToken, loaded.controlToken) << "kept for the next start";
    }
}

TEST_F(SettingsFileTest, AFileWithANonTextValueCountsAsNoFile) {
    writeFile(R"({"port":9100,"token":"kept?","boardView":"detail"})");
    PortAndToken loaded = settings().load({});
    EXPECT_EQ(loaded.port, 8787);
    EXPECT_NE(loaded.token, "kept?");
    EXPECT_FALSE(settings().storedBoardView());

    // What the user wrote is not lost: a private copy keeps it, byte for byte.
    ASSERT_TRUE(loaded.setAside);
    EXPECT_TRUE(loaded.setAside->written) << loaded.setAside->written.failure;
    EXPECT_EQ(loaded.setAside->copy, folder() / "config.json.unreadable");
    EXPECT_EQ(readWholeFile(loaded.setAside->copy), R"({"port":9100,"token":"kept?","boardView":"detail"})");
    EXPECT_EQ(modeOf(loaded.setAside->copy), 0600u);

    // The rewritten file reads, so the next start has nothing to set aside.
    EXPECT_FALSE(settings().load({}).setAside);
}

TEST_F(SettingsFileTest, OnlyAFileThatIsThereAndUnreadableIsSetAside) {
    EXPECT_FALSE(settings().load({}).setAside);  // no file at all
    writeFile(R"({"port":"9100"})");
    EXPECT_FALSE(settings().load({}).setAside);
    EXPECT_FALSE(std::filesystem::exists(folder() / "config.json.unreadable"));
}

TEST_F(SettingsFileTest, LoadKeepsTheDisplayChoicesAndDropsOtherKeys) {
    writeFile(R"({"port":"1","token":"t","segmentHold":"12.0","boardView":"detail","llmVerdict":"on","framePace":"20","extra":"x"})");
    PortAndToken loaded = settings().load({});
    EXPECT_EQ(fileText(), R"({"boardView":"detail","controlToken":")" + loaded.controlToken +
                              R"(","framePace":"20","llmVerdict":"on","port":"1","segmentHold":"12.0","token":"t"})");
}

TEST_F(SettingsFileTest, AllowedHostsAreKeptAndReadAsAList) {
    EXPECT_TRUE(settings().storedAllowedHosts().empty());
    writeFile(R"({"port":"1","token":"t","allowedHosts":" TV.lan, wall.local  kitchen,,"})");
    settings().load({});
    EXPECT_EQ(fileJson()["allowedHosts"], " TV.lan, wall.local  kitchen,,");
    EXPECT_EQ(settings().storedAllowedHosts(), (std::vector<std::string>{"tv.lan", "wall.local", "kitchen"}));
}

TEST_F(SettingsFileTest, PersistDisplayChangesOnlyTheChoiceGiven) {
    writeFile(R"({"port":"1","token":"t","segmentHold":"12.0","llmVerdict":"off"})");
    settings().persistDisplay(std::nullopt, "detail", std::nullopt);
    EXPECT_EQ(fileText(), R"({"boardView":"detail","llmVerdict":"off","port":"1","segmentHold":"12.0","token":"t"})");
    settings().persistDisplay(28.0, std::nullopt, std::nullopt);
    EXPECT_EQ(fileJson()["segmentHold"], "28.0");
    settings().persistDisplay(12.5, std::nullopt, true);
    EXPECT_EQ(fileJson()["segmentHold"], "12.5");
    EXPECT_EQ(fileJson()["llmVerdict"], "on");
    EXPECT_EQ(modeOf(settings().file()), 0600u);
}

TEST_F(SettingsFileTest, TheNotifyObjectIsReadAndKeptWhole) {
    const std::string notify =
        R"({"desktop":false,"format":"ntfy","future":{"x":1},"grace":3,"headers":{"Authorization":"Bearer s"},)"
        R"("url":"https://ntfy.example.com/corvane"})";
    writeFile(R"({"port":"9100","token":"t","boardView":"detail","notify":)" + notify + "}");
    PortAndToken loaded = settings().load({});
    EXPECT_EQ(loaded.port, 9100);
    EXPECT_EQ(loaded.token, "t");
    EXPECT_EQ(fileText(), R"({"boardView":"detail","controlToken":")" + loaded.controlToken + R"(","notify":)" + notify +
                              R"(,"port":"9100","token":"t"})");

    settings().persistDisplay(std::nullopt, "glance", std::nullopt);
    EXPECT_EQ(fileJson()["notify"], parseJson(notify).value());
    NotifyReading stored = settings().storedNotify();
    EXPECT_TRUE(stored.problems.empty());
    EXPECT_EQ(stored.settings.format, PushFormat::ntfy);
    EXPECT_EQ(stored.settings.url, HttpUrl::parse("https://ntfy.example.com/corvane"));
    EXPECT_FALSE(stored.settings.desktop);
    EXPECT_EQ(stored.settings.grace, 3.0);
    EXPECT_EQ(stored.settings.headers, (std::map<std::string, std::string>{{"Authorization", "Bearer s"}}));

    settings().persistNotifyEnabled(false);
    EXPECT_FALSE(settings().storedNotify().settings.enabled);
    EXPECT_EQ(fileJson()["notify"]["future"], Json({{"x", 1}})) << "keys the hub does not know stay";
    EXPECT_EQ(fileJson()["port"], "9100");
}

TEST_F(SettingsFileTest, BudgetsAreReadAndKeptWhole) {
    const std::string budgets = R"({"all":{"day":50},"projects":{"shop-api":{"week":200}}})";
    writeFile(R"({"port":"9100","token":"t","budgets":)" + budgets + "}");
    EXPECT_EQ(settings().load({}).port, 9100);  // an object there costs nothing else
    EXPECT_EQ(fileJson()["budgets"], parseJson(budgets).value());
    settings().persistDisplay(std::nullopt, "glance", std::nullopt);
    EXPECT_EQ(settings().storedBudgets(), parseJson(budgets).value());
}

TEST_F(SettingsFileTest, NotifyUrlFromTheEnvironmentIsStored) {
    writeFile(R"({"port":"1","token":"t","notify":{"format":"ntfy","url":"http://old.lan/x"}})");
    settings().load({.notifyUrl = "https://hooks.example.com/in"});
    EXPECT_EQ(fileJson()["notify"], Json({{"format", "ntfy"}, {"url", "https://hooks.example.com/in"}}));
    EXPECT_EQ(settings().storedNotify().settings.url, HttpUrl::parse("https://hooks.example.com/in"));

    // A later start without the variable keeps it; a "notify" that was no object gives way.
    settings().load({});
    EXPECT_EQ(fileJson()["notify"]["url"], "https://hooks.example.com/in");
    writeFile(R"({"port":"1","token":"t","notify":"nonsense"})");
    settings().load({.notifyUrl = "http://127.0.0.1:9/in"});
    EXPECT_EQ(fileJson()["notify"], Json({{"url", "http://127.0.0.1:9/in"}}));
}

TEST_F(SettingsFileTest, BadNotifyValuesAreIgnoredAndNeverCostThePortOrToken) {
    struct Case {
        const char* name;
        std::string notify;
        std::vector<std::string> problems;
    } cases[] = {
        {"not an object", R"("https://x")", {R"("notify" in the settings file must be an object; ignored)"}},
        {"url with user info", R"({"url":"https://me:pw@host/x"})",
         {"notify.url must be an http:// or https:// URL without user info, query or fragment; ignored"}},
        {"url of another scheme", R"({"url":"ftp://host/x"})",
         {"notify.url must be an http:// or https:// URL without user info, query or fragment; ignored"}},
        {"format", R"({"format":"xml"})", {R"(notify.format must be "json" or "ntfy"; ignored)"}},
        {"desktop as text", R"({"desktop":"yes"})", {"notify.desktop must be true or false; ignored"}},
        {"enabled as number", R"({"enabled":1})", {"notify.enabled must be true or false; ignored"}},
        {"grace below zero", R"({"grace":-1})", {"notify.grace must be a number of seconds from 0 to 3600; ignored"}},
        {"grace as text", R"({"grace":"10"})", {"notify.grace must be a number of seconds from 0 to 3600; ignored"}},
        {"headers as list", R"({"headers":["a"]})", {"notify.headers must be an object of names and texts; ignored"}},
        {"header value with a line break", R"({"headers":{"Authorization":"Bearer s\r\nX-Evil: 1","Tags":"ok"}})",
         {"notify.headers.Authorization must be one line of text; ignored"}},
        {"header value not text", R"({"headers":{"Priority":5}})", {"notify.headers.Priority must be one line of text; ignored"}},
        {"header name", R"({"headers":{"Bad Name":"x"}})",
         {"notify.headers has a name that is no header name; that header is ignored"}},
        {"reserved header", R"({"headers":{"content-length":"0"}})", {"notify.headers may not set content-length; ignored"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(R"({"port":"9100","token":"t","notify":)" + c.notify + "}");
        PortAndToken loaded = settings().load({});
        EXPECT_EQ(loaded.port, 9100);
        EXPECT_EQ(loaded.token, "t");
        NotifyReading stored = settings().storedNotify();
        EXPECT_EQ(stored.problems, c.problems);
        for (const auto& problem : stored.problems) EXPECT_EQ(problem.find("Bearer"), std::string::npos);
        NotifySettings defaults;
        if (c.notify.find("Tags") != std::string::npos) defaults.headers["Tags"] = "ok";
        EXPECT_EQ(stored.settings, defaults) << "the defaults hold for what does not fit";
        EXPECT_EQ(fileJson()["notify"], parseJson(c.notify).value()) << "the file keeps what the user wrote";
    }
}

TEST_F(SettingsFileTest, AFileThatCannotBeWrittenIsReportedAndTheValuesStillHold) {
    // A folder in the file's place: no rename can replace it, not even as root.
    std::filesystem::create_directories(settings().file());
    PortAndToken loaded = settings().load({.port = "9000", .token = "t"});
    EXPECT_EQ(loaded.port, 9000);
    EXPECT_EQ(loaded.token, "t");
    EXPECT_FALSE(loaded.written);
    EXPECT_NE(loaded.written.failure.find(settings().file().string()), std::string::npos) << loaded.written.failure;
    EXPECT_FALSE(settings().persistDisplay(std::nullopt, "detail", std::nullopt));
    // The failed writes leave no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), 1);

    std::filesystem::remove(settings().file());
    EXPECT_TRUE(settings().persistDisplay(std::nullopt, "detail", std::nullopt));
    EXPECT_TRUE(settings().load({}).written);
}

TEST_F(SettingsFileTest, StoredChoicesReadStrictly) {
    EXPECT_FALSE(settings().storedSegmentHold());
    EXPECT_FALSE(settings().storedBoardView());
    EXPECT_FALSE(settings().storedLLM());

    struct Case {
        const char* name;
        const char* hold;
        std::optional<double> expected;
    } holds[] = {
        {"decimal", "12.5", 12.5}, {"whole", "45", 45.0},           {"leading space", " 12.5", std::nullopt},
        {"suffix", "12.5s", std::nullopt}, {"empty", "", std::nullopt}, {"not a number", "nan", std::nullopt},
        {"infinite", "inf", std::nullopt},
    };
    for (const auto& c : holds) {
        SCOPED_TRACE(c.name);
        writeFile(std::string(R"({"segmentHold":")") + c.hold + R"("})");
        EXPECT_EQ(settings().storedSegmentHold(), c.expected);
    }

    struct PaceCase {
        const char* name;
        const char* pace;
        std::optional<double> expected;
    } paces[] = {
        {"milliseconds", "50", 0.05}, {"every change", "0", 0.0}, {"the most", "60000", 60.0},
        {"over a minute", "60001", std::nullopt}, {"negative", "-5", std::nullopt},
        {"fraction", "12.5", std::nullopt}, {"unit", "50ms", std::nullopt},
    };
    for (const auto& c : paces) {
        SCOPED_TRACE(c.name);
        writeFile(std::string(R"({"framePace":")") + c.pace + R"("})");
        EXPECT_EQ(settings().storedFramePace(), c.expected);
    }

    writeFile(R"({"llmVerdict":"On","boardView":"anything"})");
    EXPECT_EQ(settings().storedLLM(), false);
    EXPECT_EQ(settings().storedBoardView(), "anything");
    writeFile(R"({"llmVerdict":"on"})");
    EXPECT_EQ(settings().storedLLM(), true);
}

TEST(SettingsInteger, ReadsOnlySignedDecimalDigitsInRange) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"9000", 9000}, {"+5", 5}, {"-5", -5}, {"007", 7},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt}, {"+-5", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt}, {"1e3", std::nullopt}, {"12 ", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readSettingsInteger(c.text), c.expected);
    }
}

TEST(SettingsFolder, UsesAnAbsoluteXdgDataHomeElseTheHomeFolder) {
    EXPECT_EQ(SettingsFile::defaultFolder("/data", "/home/a"), "/data/CorvaneHub");
    EXPECT_EQ(SettingsFile::defaultFolder("relative", "/home/a"), "/home/a/.local/share/CorvaneHub");
    EXPECT_EQ(SettingsFile::defaultFolder("", "/home/a"), "/home/a/.local/share/CorvaneHub");
}

}  // namespace
}  // namespace corvane
