// Answering devices: their keys kept only as digests, revoked at once.
#include "corvane_hub/pairing/answer_devices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/text/sha256.h"
#include "tests/support/temp_folder.h"

namespace corvane {
namespace {

// A file that cannot be opened gives an empty string, so a search that finds nothing proves little
// unless another search finds something.
std::string contentOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AnswerDevices, KeepsOnlyDigestsAndEachDeviceAnswersAsItself) {
    TempFolder temp;
    const auto file = temp.path() / "answer-devices";
    AnswerDevices devices(file);
    AnswerDevices::Pairing pixel = devices.pair("Pixel", 100);
    AnswerDevices::Pairing tablet = devices.pair("tablet", 100);
    ASSERT_TRUE(pixel.stored);
    EXPECT_EQ(pixel.key.size(), kDeviceKeyLength);
    const std::string stored = contentOf(file);
    EXPECT_EQ(stored.find(pixel.key), std::string::npos) << "the key itself is never written";
    EXPECT_NE(stored.find(sha256Hex(pixel.key)), std::string::npos);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    EXPECT_EQ(devices.admits(pixel.key, 200), "Pixel");
    EXPECT_EQ(devices.admits(tablet.key, 200), "tablet");
    EXPECT_FALSE(devices.admits(sha256Hex(pixel.key), 200)) << "the digest is no key";
    EXPECT_FALSE(devices.admits("", 200));
    // The bound is inclusive: the last use was at 200, so 200 counts and 201 does not.
    EXPECT_TRUE(devices.seenSince(200));
    EXPECT_FALSE(devices.seenSince(201));

    // Paired again under its name, a device's old key answers no more; a restart reads the same.
    AnswerDevices::Pairing again = devices.pair("Pixel", 300);
    EXPECT_FALSE(devices.admits(pixel.key, 300));
    // A second object on the same file stands for the restart; it finds two devices, as pairing
    // Pixel again replaced the entry instead of adding one.
    AnswerDevices reread(file);
    EXPECT_EQ(reread.admits(again.key, 400), "Pixel");
    EXPECT_EQ(reread.list().size(), 2u);

    EXPECT_TRUE(reread.unpair("Pixel"));
    EXPECT_FALSE(reread.unpair("Pixel"));
    EXPECT_FALSE(reread.admits(again.key, 500)) << "revoked at once";
    // Read afresh from disk, which shows that unpair also changed the file.
    EXPECT_FALSE(AnswerDevices(file).admits(again.key, 500)) << "and for good";
}

TEST(AnswerDevices, LastSeenReachesTheFileAtMostOnceAMinute) {
    TempFolder temp;
    const auto file = temp.path() / "answer-devices";
    AnswerDevices devices(file);
    const std::string key = devices.pair("Pixel", 100).key;
    // Opens the file anew at each call, so it reports what is on disk and not what devices holds
    // in memory.
    auto seenInFile = [&file] { return AnswerDevices(file).list().at(0).lastSeen; };
    EXPECT_EQ(seenInFile(), std::nullopt);
    // A time is written when at least 60 s have passed since the one in the file: 1059 - 1000 = 59
    // leaves 1000, 1060 - 1000 = 60 writes 1060.
    struct Seen {
        double at;
        double inFile;
    } visits[] = {{1000, 1000}, {1030, 1000}, {1059, 1000}, {1060, 1060}, {1200, 1200}};
    for (const Seen& visit : visits) {
        ASSERT_TRUE(devices.admits(key, visit.at));
        EXPECT_EQ(seenInFile(), visit.inFile) << "seen at " << visit.at;
    }
    EXPECT_EQ(devices.list().at(0).lastSeen, 1200) << "memory has the newest";
    // The times have a file of their own beside the keys, readable and writable by the owner
    // alone.
    EXPECT_EQ(std::filesystem::status(temp.path() / "answer-devices-seen").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A restart starts from the file's time, and writes again a minute after it.
    AnswerDevices restarted(file);
    // Against the 1200 read from the file, 1230 is 30 s later and is not written; 1261 is 61 s
    // later and is.
    ASSERT_TRUE(restarted.admits(key, 1230));
    EXPECT_EQ(seenInFile(), 1200);
    ASSERT_TRUE(restarted.admits(key, 1261));
    EXPECT_EQ(seenInFile(), 1261);

    // Paired again, the name is a device not seen yet.
    restarted.pair("Pixel", 1300);
    EXPECT_EQ(seenInFile(), std::nullopt);
}

TEST(AnswerDevices, PagesEndWhenTheirKeyIsRevokedOrReplaced) {
    AnswerDevices devices(std::nullopt);
    const std::string pixel = devices.pair("Pixel", 100).key;
    const std::string tablet = devices.pair("tablet", 100).key;
    std::vector<std::string> ended;
    // The callback outlives this call, so page is captured by copy, while ended is shared by
    // reference to record the order. The result is empty for an unknown key, or else the handle
    // that releasePage takes.
    auto hold = [&](const std::string& key, const std::string& page) {
        return devices.holdPage(key, [&ended, page] { ended.push_back(page); });
    };
    ASSERT_TRUE(hold(pixel, "pixel 1"));
    ASSERT_TRUE(hold(pixel, "pixel 2"));
    auto tabletPage = hold(tablet, "tablet");
    ASSERT_TRUE(tabletPage);
    EXPECT_FALSE(hold("0123456789abcdef0123456789abcdef", "stranger")) << "no device's key";
    EXPECT_FALSE(hold("", "nothing"));

    ASSERT_TRUE(devices.unpair("Pixel"));
    // The callbacks have run by the time unpair returns, in the order the pages were held, and the
    // tablet's page is left alone.
    EXPECT_EQ(ended, (std::vector<std::string>{"pixel 1", "pixel 2"}));
    EXPECT_FALSE(hold(pixel, "pixel 3")) << "a revoked key holds no page";

    // Paired again, the old key's pages end; a page that ended on its own is not stopped again.
    devices.releasePage(*tabletPage);
    ASSERT_TRUE(hold(tablet, "tablet again"));
    // Of the two pages held under this key just the second is still registered, so one callback
    // runs.
    devices.pair("tablet", 200);
    EXPECT_EQ(ended, (std::vector<std::string>{"pixel 1", "pixel 2", "tablet again"}));
}

TEST(AnswerDevices, TakesNamesThatAreSafeToShowAndType) {
    for (const char* name : {"Pixel", "Ann's phone", "ipad-2", "tv.lan", "a"}) {
        // The expected value is computed per name: of these five, just Ann's phone is refused.
        EXPECT_EQ(isUsableDeviceName(name), std::string_view(name) != "Ann's phone") << name;
    }
    // Refused in turn for being empty, a leading space, a line break, angle brackets and a length
    // of 41 characters.
    for (const char* name : {"", " padded", "new\nline", "<b>", "0123456789012345678901234567890123456789x"}) {
        EXPECT_FALSE(isUsableDeviceName(name)) << name;
    }
}

}  // namespace
}  // namespace corvane
