// wire and unwire on real files: each case ends with the user's settings as
// they should be, and unwire gives back what the user had.
#include "corvane_hub/cli/client/settings_change.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "corvane_hub/cli/client/agent_settings_file.h"
#include "tests/support/temp_folder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToken = "0123456789abcdef";

WiringTarget localHub() {
    return {.binary = "/usr/bin/corvane-hub", .metricsEndpoint = "http://127.0.0.1:8787/v1/metrics", .token = kToken};
}

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

OrderedJson documentOf(const fs::path& path) { return OrderedJson::parse(contentOf(path), nullptr, false); }

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

class SettingsChangeTest : public ::testing::Test {
protected:
    int wire(const fs::path& path, WiringTarget target = localHub()) {
        return changeSettingsFile(path, {.verb = "wire", .secret = kToken, .change = [target](OrderedJson document) {
                                             return wireSettings(std::move(document), target);
                                         }});
    }
    int unwire(const fs::path& path) {
        return changeSettingsFile(path, {.verb = "unwire", .change = [](OrderedJson document) {
                                             return unwireSettings(std::move(document));
                                         }});
    }

    TempFolder folder_;
    fs::path settings_ = folder_.path() / ".claude" / "settings.json";
};

TEST_F(SettingsChangeTest, EachCaseLeavesTheUsersSettingsAsTheyShouldBe) {
    enum class Layout { plain, linked, dangling };
    struct Case {
        const char* name;
        Layout layout;
        const char* original;  // nullptr: no file
        std::map<std::string, std::string> environment;
        bool metricsWired;
        const char* afterUnwire;  // nullptr: the original
    };
    const Case cases[] = {
        {"a plain file", Layout::plain, R"({"model": "opus"})", {}, true, nullptr},
        {"a file kept elsewhere through a link", Layout::linked, R"({"model": "opus"})", {}, true, nullptr},
        {"a link to a file not made yet", Layout::dangling, nullptr, {}, true, "{}\n"},
        {"empty containers", Layout::plain, R"({"hooks": {"Stop": []}, "env": {}})", {}, true, nullptr},
        {"a collector exported by the shell", Layout::plain, R"({"env": {"EDITOR": "vim"}})",
         {{"OTEL_EXPORTER_OTLP_ENDPOINT", "http://collector:4318"}}, false, nullptr},
        {"telemetry switched off", Layout::plain, R"({"env": {"CLAUDE_CODE_ENABLE_TELEMETRY": "0"}})", {}, false,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder home;
        const fs::path named = home.path() / ".claude" / "settings.json";
        const fs::path kept = home.path() / "dotfiles" / "claude-settings.json";
        const fs::path file = c.layout == Layout::plain ? named : kept;
        fs::create_directories(named.parent_path());
        if (c.layout != Layout::plain) fs::create_symlink("../dotfiles/claude-settings.json", named);
        if (c.original) writeText(file, c.original);

        WiringTarget target = localHub();
        target.environment = c.environment;
        ASSERT_EQ(wire(named, target), 0);
        if (c.layout != Layout::plain) {
            EXPECT_TRUE(fs::is_symlink(named)) << "the link stays a link";
        }
        OrderedJson wired = documentOf(file);
        ASSERT_TRUE(wired.is_object());
        EXPECT_TRUE(wired["hooks"].contains("PreToolUse"));
        EXPECT_EQ(wired.contains("env") && wired["env"].contains("OTEL_EXPORTER_OTLP_METRICS_ENDPOINT"),
                  c.metricsWired);
        EXPECT_EQ(modeOf(file), c.metricsWired ? 0600u : modeOf(file));

        ASSERT_EQ(unwire(named), 0);
        if (c.afterUnwire) {
            EXPECT_EQ(contentOf(file), c.afterUnwire);
        } else {
            EXPECT_EQ(documentOf(file), OrderedJson::parse(c.original));
        }
        if (c.layout != Layout::plain) {
            EXPECT_TRUE(fs::is_symlink(named));
        }
    }
}

TEST_F(SettingsChangeTest, AReadOnlyFileIsRefusedAndLeftAsItIs) {
    const std::string original = "{\"model\": \"opus\"}\n";
    writeText(settings_, original);
    fs::permissions(settings_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    testing::internal::CaptureStderr();
    EXPECT_EQ(wire(settings_), kSettingsNotWritten);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("is read-only (mode 0444), so it was left as it is"), std::string::npos) << said;
    EXPECT_EQ(contentOf(settings_), original);
    EXPECT_EQ(modeOf(settings_), 0444u);
    EXPECT_TRUE(backupsOf(settings_).empty());
}

TEST_F(SettingsChangeTest, AChangeMadeWhileWiringIsMergedAgainNotLost) {
    writeText(settings_, "{\"model\": \"opus\"}\n");
    int merges = 0;
    int status = changeSettingsFile(settings_, {.verb = "wire", .change = [&](OrderedJson document) {
                                                    // The user's editor saves between our read and our write.
                                                    if (++merges == 1) writeText(settings_, "{\"model\": \"sonnet\"}\n");
                                                    return wireSettings(std::move(document), localHub());
                                                }});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(merges, 2);
    OrderedJson now = documentOf(settings_);
    EXPECT_EQ(now["model"], "sonnet");
    EXPECT_TRUE(now["hooks"].contains("Stop"));
    ASSERT_EQ(backupsOf(settings_).size(), 1u);
    EXPECT_EQ(contentOf(backupsOf(settings_)[0]), "{\"model\": \"sonnet\"}\n") << "the version replaced";

    int attempts = 0;
    writeText(settings_, "{}\n");
    status = changeSettingsFile(settings_, {.verb = "wire", .change = [&](OrderedJson document) {
                                                writeText(settings_, "{\"n\": " + std::to_string(++attempts) + "}\n");
                                                return wireSettings(std::move(document), localHub());
                                            }});
    EXPECT_EQ(status, kSettingsNotWritten) << "a file that keeps changing is not overwritten";
    EXPECT_EQ(attempts, kMaxMerges);
    EXPECT_EQ(contentOf(settings_), "{\"n\": " + std::to_string(kMaxMerges) + "}\n");
}

TEST_F(SettingsChangeTest, EveryWriteKeepsAFreshCopyAndTheNewestThreeStay) {
    writeText(settings_, "{\"model\": \"opus\"}\n");
    const fs::path legacy = settings_.string() + ".corvane-backup";
    writeText(legacy, "{\"the\": \"original\"}\n");
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(wire(settings_), 0);
        ASSERT_EQ(unwire(settings_), 0);
    }
    auto backups = backupsOf(settings_);
    ASSERT_EQ(backups.size(), kKeptBackups);
    EXPECT_EQ(documentOf(backups.back())["hooks"].size(), kWiredHookEvents.size()) << "the newest: a wired version";
    for (const auto& backup : backups) EXPECT_EQ(modeOf(backup), 0600u) << backup;
    EXPECT_EQ(contentOf(legacy), "{\"the\": \"original\"}\n") << "an earlier version's copy is left alone";
}

TEST_F(SettingsChangeTest, AFileThatTakesTheTokenBecomesPrivateAndSaysSo) {
    writeText(settings_, "{}\n");
    fs::permissions(settings_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);
    testing::internal::CaptureStdout();
    ASSERT_EQ(wire(settings_), 0);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(modeOf(settings_), 0600u);
    EXPECT_NE(said.find("is private to you now (mode 0644 -> 0600): it holds the hub's token"), std::string::npos)
        << said;
    // Once the token has left it, the file has its own mode again.
    testing::internal::CaptureStdout();
    ASSERT_EQ(unwire(settings_), 0);
    said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(modeOf(settings_), 0644u);
    EXPECT_NE(said.find("has mode 0644 again, as before wire"), std::string::npos) << said;
}

}  // namespace
}  // namespace corvane
