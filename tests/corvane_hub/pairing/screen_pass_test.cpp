// A key renewed away stays refused, even when the new one cannot be written.
#include "corvane_hub/pairing/screen_pass.h"

#include <gtest/gtest.h>

#include "corvane_hub/pairing/screen_key.h"
#include "tests/support/full_disk.h"
#include "tests/support/temp_folder.h"

namespace corvane {
namespace {

TEST(ScreenPass, ANewKeyOnAFullDiskRemovesTheOldKeysFileAndIsWrittenOnceThereIsRoom) {
    TempFolder temp;
    test::FullDisk disk(test::FullDisk::Kind::tmpfs, temp.path());
    if (!disk.ready()) GTEST_SKIP() << "a small tmpfs needs root and the right to mount";
    const auto file = temp.path() / "screen-key";
    ScreenKeyLoad old = loadScreenKey(file);
    ASSERT_TRUE(old.written);
    ScreenPass pass(old.key, file);
    EXPECT_EQ(pass.storePending(), std::nullopt) << "the file holds the key";
    disk.fill(file);

    ScreenPass::Renewal renewal = pass.renew();
    EXPECT_FALSE(renewal.storage.stored);
    EXPECT_NE(renewal.storage.stored.failure.find("No space left on device"), std::string::npos)
        << renewal.storage.stored.failure;
    EXPECT_TRUE(renewal.storage.oldKeyRemoved) << renewal.storage.oldKeyRemoved.failure;
    EXPECT_FALSE(std::filesystem::exists(file)) << "no start can take the old key back";
    EXPECT_FALSE(pass.admits(old.key));
    EXPECT_TRUE(pass.admits(renewal.key)) << "the new key holds in memory";

    // The old key's page is free now; taken again, the disk is as full as before.
    disk.fill(temp.path() / "filler");
    auto stillFull = pass.storePending();
    ASSERT_TRUE(stillFull);
    EXPECT_FALSE(stillFull->stored);
    EXPECT_TRUE(stillFull->oldKeyRemoved);

    disk.free();
    auto written = pass.storePending();
    ASSERT_TRUE(written);
    EXPECT_TRUE(*written == ScreenPass::KeyStorage{});
    EXPECT_EQ(loadScreenKey(file).key, renewal.key);
    EXPECT_EQ(pass.storePending(), std::nullopt) << "nothing more to write";
}

TEST(ScreenPass, AKeyThatCouldNotBeStoredAtStartIsWrittenLater) {
    TempFolder temp;
    const auto file = temp.path() / "screen-key";
    ScreenPass pass("0123456789abcdef", file, FileWrite{"cannot write " + file.string() + ": No space left on device"});
    auto written = pass.storePending();
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->stored) << written->stored.failure;
    EXPECT_EQ(loadScreenKey(file).key, "0123456789abcdef");
}

}  // namespace
}  // namespace corvane
