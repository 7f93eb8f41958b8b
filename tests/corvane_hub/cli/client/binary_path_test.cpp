// The path the agent's settings name this binary by: the one the user ran,
// links kept, so an upgrade that moves the versioned file keeps it working.
#include "corvane_hub/cli/client/binary_path.h"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(BinaryPath, ThePathTheUserRanNotWhereItsLinksLead) {
    TempFolder folder;
    const fs::path installed = folder.path() / "versions" / "3.2.0" / "corvane-hub";
    const fs::path onPath = folder.path() / "bin" / "corvane-hub";
    fs::create_directories(installed.parent_path());
    fs::create_directories(onPath.parent_path());
    fs::create_directories(folder.path() / "empty");
    std::ofstream(installed) << "#!/bin/sh\n";
    fs::permissions(installed, fs::perms::owner_all);
    fs::create_symlink(installed, onPath);
    const std::string path = (folder.path() / "empty").string() + ":" + (folder.path() / "bin").string();

    struct Case {
        const char* name;
        std::string argv0;
        fs::path workingFolder;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"found on PATH", "corvane-hub", "/", onPath},
        {"by a relative path", "./bin/../bin/corvane-hub", folder.path(), onPath},
        {"by an absolute path", onPath.string(), "/", onPath},
        {"the versioned file itself", installed.string(), "/", installed},
        {"not on PATH", "corvane-hub-other", "/", std::nullopt},
        {"no name", "", "/", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pathRunBy(c.argv0, path, c.workingFolder, installed), c.expected);
    }
    EXPECT_EQ(pathRunBy("corvane-hub", path, "/", "/bin/sh"), std::nullopt) << "another program than the one running";
}

TEST(BinaryPath, ThisBinaryIsAnAbsolutePathToItself) {
    auto path = thisBinaryPath();
    ASSERT_TRUE(path);
    EXPECT_TRUE(fs::path(*path).is_absolute());
    EXPECT_TRUE(fs::equivalent(*path, "/proc/self/exe"));
}

}  // namespace
}  // namespace corvane
