// The command line of the real binary: its usage, its version, and what it
// does with arguments it does not know.
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/end_to_end/hub_process.h"
#include "tests/support/temp_folder.h"

namespace corvane::test {
namespace {

TEST(CommandLine, HelpNamesEveryVerbOptionAndVariable) {
    TempFolder data;
    for (const char* asked : {"--help", "help"}) {
        SCOPED_TRACE(asked);
        CommandRun run = runHubCommand(data.path(), {asked});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out.starts_with("Corvane Hub")) << run.out;
        for (const char* word : {"Usage: " CORVANE_HUB_BINARY, "serve", "control", "--headless", "--port", "--verbose",
                                 "--version", "CC_PORT", "CC_TOKEN", "CC_CONTROL_TOKEN", "CC_LLM ", "CC_LLM_URL",
                                 "CC_LLM_MODEL", "CC_LLM_KEY", "CC_HUB_URL", "XDG_DATA_HOME"}) {
            EXPECT_NE(run.out.find(word), std::string::npos) << word;
        }
    }
    // Nothing was served, so nothing was written.
    EXPECT_FALSE(std::filesystem::exists(data.path() / "CorvaneHub"));
}

// A user who followed the help must be able to run what it names.
TEST(CommandLine, UsageNamesTheBinaryAsItCanBeRun) {
    TempFolder data;
    const std::filesystem::path binary = CORVANE_HUB_BINARY;
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    struct Case {
        const char* name;
        std::string pathVariable;
        std::string usage;
    } cases[] = {
        {"not on the PATH", path, "Usage: " + binary.string() + " [OPTIONS]"},
        {"on the PATH", binary.parent_path().string() + ":" + path, "Usage: corvane-hub [OPTIONS]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandRun run = runHubCommand(data.path(), {"--help"}, {{"PATH", c.pathVariable}});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.out.find(c.usage), std::string::npos) << run.out;
    }
}

// --token reads standard input; the help must not ask for a value the verb refuses.
TEST(CommandLine, WireHelpShowsTokenAsAFlag) {
    TempFolder data;
    CommandRun run = runHubCommand(data.path(), {"wire", "--help"});
    EXPECT_EQ(run.exitCode, 0);
    auto at = run.out.find("--token");
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(at, run.out.find('\n', at) - at).find("TEXT"), std::string::npos) << run.out;
}

TEST(CommandLine, VersionIsTheProjectVersion) {
    TempFolder data;
    CommandRun run = runHubCommand(data.path(), {"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, std::string("corvane-hub ") + CORVANE_VERSION + "\n");
}

TEST(CommandLine, AnythingUnknownIsAUsageErrorAndNothingServes) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* usage;  // the usage shown after the error
    } cases[] = {
        {"unknown option", {"--bogus"}, "Usage: " CORVANE_HUB_BINARY " [OPTIONS]"},
        {"unknown verb", {"frob"}, "Usage: " CORVANE_HUB_BINARY " [OPTIONS]"},
        {"a value for a flag", {"--headless=1"}, "Usage: " CORVANE_HUB_BINARY " [OPTIONS]"},
        {"port of zero", {"--port", "0"}, "Usage: " CORVANE_HUB_BINARY " [OPTIONS]"},
        {"port not a number", {"--port", "x"}, "Usage: " CORVANE_HUB_BINARY " [OPTIONS]"},
        {"port without a value", {"--port"}, "Usage: " CORVANE_HUB_BINARY " [OPTIONS]"},
        {"serve with an unknown option", {"serve", "--bogus"}, "Usage: " CORVANE_HUB_BINARY " serve"},
        {"control without what", {"control"}, "Usage: " CORVANE_HUB_BINARY " control"},
        {"control of an unknown view", {"control", "view", "sideways"}, "Usage: " CORVANE_HUB_BINARY " control view"},
        {"hold that is no number", {"control", "hold", "soon"}, "Usage: " CORVANE_HUB_BINARY " control hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder data;
        std::uint16_t port = freeLoopbackPort();
        CommandRun run = runHubCommand(data.path(), c.arguments, {{"CC_PORT", std::to_string(port)}});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        // One line saying what is wrong, then the usage.
        EXPECT_TRUE(run.err.starts_with("corvane-hub: ")) << run.err;
        EXPECT_NE(run.err.find("\n\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.usage), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Environment:"), std::string::npos) << "only --help lists the environment";
        EXPECT_FALSE(std::filesystem::exists(data.path() / "CorvaneHub")) << "it must not have started serving";
    }
}

}  // namespace
}  // namespace corvane::test
