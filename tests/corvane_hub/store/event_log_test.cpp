#include "corvane_hub/store/event_log.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/full_disk.h"
#include "tests/support/temp_folder.h"

namespace corvane {
namespace {

using Lines = std::vector<std::string>;

Lines linesOf(EventLog& log) {
    Lines lines;
    log.forEachLine([&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::string textOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class EventLogTest : public ::testing::Test {
protected:
    EventLog log() const { return EventLog(file()); }
    std::filesystem::path file() const { return temp_.path() / "events.jsonl"; }
    void writeFile(const std::string& content) const { std::ofstream(file(), std::ios::binary) << content; }
    Lines load() const {
        EventLog journal = log();
        return linesOf(journal);
    }

    TempFolder temp_;
};

TEST_F(EventLogTest, AppendCreatesAPrivateFileAndAddsOneLineEach) {
    EXPECT_EQ(load(), Lines{});
    EventLog journal = log();
    EXPECT_EQ(journal.append(R"({"a":1})"), JournalAppend{});
    EXPECT_EQ(journal.append(R"({"a":1})"), JournalAppend{});
    EXPECT_EQ(textOf(file()), "{\"a\":1}\n{\"a\":1}\n");
    struct stat info {};
    ::stat(file().c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(load(), (Lines{R"({"a":1})", R"({"a":1})"}));
}

TEST_F(EventLogTest, LinesAreSplitAtLineFeedsOnly) {
    struct Case {
        const char* name;
        std::string content;
        Lines expected;
    } cases[] = {
        {"a torn last line is left out", "a\nb", {"a"}},
        {"a whole object without its feed is not torn", "a\n{\"b\":1}", {"a", "{\"b\":1}"}},
        {"blank lines", "\n\na\n\n\nb\n\n", {"a", "b"}},
        {"only feeds", "\n\n\n", {}},
        {"carriage return stays", "a\r\nb\r\n", {"a\r", "b\r"}},
        {"damaged lines returned as they are", "{\"x\":\nnot json\n", {"{\"x\":", "not json"}},
        // Read in pieces of 64 KiB: lines that span pieces come out whole.
        {"lines across pieces", std::string(70000, 'x') + "\n" + std::string(140000, 'y') + "\nz\n",
         {std::string(70000, 'x'), std::string(140000, 'y'), "z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.content);
        EXPECT_EQ(load(), c.expected);
    }
}

TEST_F(EventLogTest, ATornLastLineIsCutOffAtStartAndIsGoneForGood) {
    // What a crash in the middle of a write leaves.
    writeFile("{\"a\":1}\n{\"b\":");
    EventLog journal = log();
    Lines lines;
    EXPECT_EQ(journal.forEachLine([&](std::string_view line) { lines.emplace_back(line); }),
              JournalRead{.tornBytes = 5});
    EXPECT_EQ(lines, Lines{"{\"a\":1}"});
    EXPECT_EQ(textOf(file()), "{\"a\":1}\n");
    EXPECT_EQ(journal.forEachLine([](std::string_view) {}), JournalRead{}) << "the next start finds nothing torn";
    journal.append("{\"c\":3}");
    EXPECT_EQ(load(), (Lines{"{\"a\":1}", "{\"c\":3}"}));

    // A whole object that only lacks its feed stays, and gets one.
    writeFile("{\"a\":1}\n{\"b\":2}");
    EXPECT_EQ(load(), (Lines{"{\"a\":1}", "{\"b\":2}"}));
    EXPECT_EQ(textOf(file()), "{\"a\":1}\n{\"b\":2}\n");
}

TEST_F(EventLogTest, ATornLineLeftBehindIsDroppedBeforeTheNextAppend) {
    // What a write cut short by a full disk leaves when cutting it back failed too.
    writeFile("{\"a\":1}\n{\"torn\":tr");
    EXPECT_EQ(log().append("{\"c\":3}"), JournalAppend{});
    EXPECT_EQ(textOf(file()), "{\"a\":1}\n{\"c\":3}\n");
    writeFile("no line feed at all");
    log().append("{\"d\":4}");
    EXPECT_EQ(textOf(file()), "{\"d\":4}\n");
}

TEST_F(EventLogTest, AKeptOpenJournalFollowsItsFileWhenItIsRemovedReplacedOrWrittenByHand) {
    EventLog journal = log();
    journal.append(R"({"a":1})");
    std::filesystem::remove(file());
    EXPECT_EQ(journal.append(R"({"b":2})"), JournalAppend{});
    EXPECT_EQ(textOf(file()), "{\"b\":2}\n");

    writeFile("{\"b\":2}\n{\"torn\":tr");  // in place, the same file
    EXPECT_EQ(journal.append(R"({"c":3})"), JournalAppend{});
    EXPECT_EQ(textOf(file()), "{\"b\":2}\n{\"c\":3}\n");

    std::ofstream(temp_.path() / "other.jsonl", std::ios::binary) << "{\"x\":0}\n";
    std::filesystem::rename(temp_.path() / "other.jsonl", file());
    EXPECT_EQ(journal.append(R"({"d":4})"), JournalAppend{});
    EXPECT_EQ(textOf(file()), "{\"x\":0}\n{\"d\":4}\n");
}

TEST_F(EventLogTest, AJournalOverTheLimitIsCutAtALineBoundaryAtStart) {
    // Lines of 100 bytes with their feed: exactly 50,000,000 bytes stays whole.
    std::string line(99, 'x');
    line.push_back('\n');
    std::string content;
    content.reserve(EventLog::kMaxBytes + 1);
    while (content.size() < EventLog::kMaxBytes) content += line;
    writeFile(content);
    EventLog journal = log();
    std::size_t count = 0;
    EXPECT_FALSE(journal.forEachLine([&](std::string_view) { ++count; }).cut);
    EXPECT_EQ(count, EventLog::kMaxBytes / 100);
    EXPECT_EQ(std::filesystem::file_size(file()), EventLog::kMaxBytes);

    // One byte more: the last 10,000,000 bytes happen to start on a whole
    // line, which is dropped all the same; the file on disk is replaced.
    writeFile("y" + content);
    count = 0;
    auto cut = journal.forEachLine([&](std::string_view) { ++count; }).cut;
    std::string onDisk = textOf(file());
    EXPECT_EQ(cut, (JournalCut{.before = EventLog::kMaxBytes + 1, .after = EventLog::kKeptBytes - 100}));
    EXPECT_EQ(onDisk.size(), EventLog::kKeptBytes - 100);
    EXPECT_EQ(count, EventLog::kKeptBytes / 100 - 1);
    EXPECT_EQ(onDisk, content.substr(content.size() - onDisk.size()));
}

TEST_F(EventLogTest, AppendsCutTheJournalWhenItPassesTheLimit) {
    EventLog journal(file(), 1000, 250);
    const std::string line(49, 'a');  // 50 bytes with the feed
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(journal.append(line).cut) << i;
    EXPECT_EQ(std::filesystem::file_size(file()), 1000u);

    JournalAppend passed = journal.append("{\"newest\":true}");
    ASSERT_TRUE(passed.cut);
    EXPECT_EQ(passed.cut->failure, "");
    EXPECT_EQ(passed.cut->before, 1016u);
    std::string onDisk = textOf(file());
    EXPECT_EQ(passed.cut->after, onDisk.size());
    EXPECT_LE(onDisk.size(), 250u);
    EXPECT_TRUE(onDisk.ends_with("a\n{\"newest\":true}\n"));
    Lines kept = linesOf(journal);
    EXPECT_EQ(kept.back(), "{\"newest\":true}");
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) EXPECT_EQ(kept[i], line);
}

TEST(JournalTail, KeepsTheLastBytesFromTheirFirstLineFeed) {
    EXPECT_EQ(journalTail("aaaa\nbb\ncc\n", 5), "cc\n");
    EXPECT_EQ(journalTail("aa\nbb\n", 3), "");  // the first line of the tail goes even when whole
    EXPECT_EQ(journalTail("aaaaaaaa", 3), "aaa");  // no feed: all of the tail stays
    EXPECT_EQ(journalTail("short\n", 100), "short\n");
}

TEST(EventLogFullDisk, ALineThatDoesNotFitLeavesNoTornLineAndTheNextStartsClean) {
    int ran = 0;
    using Kind = test::FullDisk::Kind;
    for (auto [kind, name] : {std::pair{Kind::tmpfs, "tmpfs"}, {Kind::fileSizeLimit, "file-size limit"}}) {
        SCOPED_TRACE(name);
        TempFolder temp;
        test::FullDisk disk(kind, temp.path());
        if (!disk.ready()) continue;
        ++ran;
        EventLog journal(temp.path() / "events.jsonl");
        ASSERT_EQ(journal.append(R"({"first":1})"), JournalAppend{});
        disk.fill(journal.file());

        // Longer than the room left: the kernel takes part of it, then refuses.
        const std::string tooLong = R"({"big":")" + std::string(disk.room() + 2000, 'b') + R"("})";
        JournalAppend failed = journal.append(tooLong);
        EXPECT_TRUE(failed.error);
        EXPECT_EQ(textOf(journal.file()), "{\"first\":1}\n") << "cut back to the last complete line";
        EXPECT_TRUE(journal.append(tooLong).error) << "still full";

        disk.free();
        EXPECT_EQ(journal.append(R"({"after":2})"), JournalAppend{});
        EXPECT_EQ(linesOf(journal), (Lines{R"({"first":1})", R"({"after":2})"}));
    }
    if (ran == 0) GTEST_SKIP() << "neither a tmpfs nor a file-size limit could be set up";
}

}  // namespace
}  // namespace corvane
