// Naming this binary as a shell would run it.
#include "corvane_hub/cli/client/command_name.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace corvane {
namespace {

class CommandName : public ::testing::Test {
protected:
    // An executable file at `path`.
    static void makeProgram(const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), 0755);
    }

    CommandName() {
        makeProgram(binary_);
        makeProgram(other_ / "corvane-hub");
        std::filesystem::create_directories(linked_);
        std::filesystem::create_symlink(binary_, linked_ / "corvane-hub");
        std::filesystem::create_directories(empty_);
    }

    TempFolder root_;
    const std::filesystem::path binary_ = root_.path() / "my build" / "corvane-hub";
    const std::filesystem::path linked_ = root_.path() / "bin";
    const std::filesystem::path other_ = root_.path() / "old";
    const std::filesystem::path empty_ = root_.path() / "empty";
};

TEST_F(CommandName, TheBareNameOnlyWhenTheShellFindsThisBinaryByIt) {
    const std::string quoted = "'" + binary_.string() + "'";
    struct Case {
        const char* name;
        std::string path;
        std::string expected;
    } cases[] = {
        {"its own folder", (root_.path() / "my build").string(), "corvane-hub"},
        {"a link to it", empty_.string() + ":" + linked_.string(), "corvane-hub"},
        {"not on the PATH", empty_.string() + ":/nonexistent", quoted},
        {"another one comes first", other_.string() + ":" + linked_.string(), quoted},
        {"empty PATH", "", quoted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(commandName(binary_, c.path), c.expected);
    }
}

TEST_F(CommandName, APathWithoutSpecialCharactersStaysBare) {
    EXPECT_EQ(commandName(other_ / "corvane-hub", empty_.string()), (other_ / "corvane-hub").string());
}

}  // namespace
}  // namespace corvane
