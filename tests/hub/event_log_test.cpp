#include "corvane_hub/event_log.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/hub/temp_folder.h"

namespace corvane {
namespace {

using Lines = std::vector<std::string>;

class EventLogTest : public ::testing::Test {
protected:
    EventLog log() const { return EventLog(temp_.path() / "events.jsonl"); }
    void writeFile(const std::string& content) const {
        std::ofstream(log().file(), std::ios::binary) << content;
    }
    std::string fileText() const {
        std::ifstream in(log().file(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempFolder temp_;
};

TEST_F(EventLogTest, AppendCreatesAPrivateFileAndAddsOneLineEach) {
    EXPECT_EQ(log().load(), Lines{});
    log().append(R"({"a":1})");
    log().append(R"({"a":1})");
    EXPECT_EQ(fileText(), "{\"a\":1}\n{\"a\":1}\n");
    struct stat info {};
    ::stat(log().file().c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(log().load(), (Lines{R"({"a":1})", R"({"a":1})"}));
}

TEST_F(EventLogTest, LoadSplitsAtLineFeedsOnly) {
    struct Case {
        const char* name;
        std::string content;
        Lines expected;
    } cases[] = {
        {"last line without feed", "a\nb", {"a", "b"}},
        {"blank lines", "\n\na\n\n\nb\n\n", {"a", "b"}},
        {"only feeds", "\n\n\n", {}},
        {"carriage return stays", "a\r\nb\r\n", {"a\r", "b\r"}},
        {"damaged lines returned as they are", "{\"x\":\nnot json\n", {"{\"x\":", "not json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.content);
        EXPECT_EQ(log().load(), c.expected);
    }
}

TEST_F(EventLogTest, AnUnfinishedLastLineDoesNotSwallowTheNextAppend) {
    writeFile("{\"a\":1}\n{\"b\":");
    EXPECT_EQ(log().load(), (Lines{"{\"a\":1}", "{\"b\":"}));
    log().append("{\"c\":3}");
    EXPECT_EQ(log().load(), (Lines{"{\"a\":1}", "{\"b\":", "{\"c\":3}"}));
}

TEST_F(EventLogTest, AJournalOverTheLimitIsCutAtALineBoundary) {
    // Lines of 100 bytes with their feed: exactly 50,000,000 bytes stays whole.
    std::string line(99, 'x');
    line.push_back('\n');
    std::string content;
    content.reserve(EventLog::kMaxBytes + 1);
    while (content.size() < EventLog::kMaxBytes) content += line;
    writeFile(content);
    EXPECT_EQ(log().load().size(), EventLog::kMaxBytes / 100);
    EXPECT_EQ(fileText().size(), EventLog::kMaxBytes);

    // One byte more: the last 10,000,000 bytes happen to start on a whole
    // line, which is dropped all the same; the file on disk is replaced.
    writeFile("y" + content);
    Lines kept = log().load();
    std::string onDisk = fileText();
    EXPECT_EQ(onDisk.size(), EventLog::kKeptBytes - 100);
    EXPECT_EQ(kept.size(), EventLog::kKeptBytes / 100 - 1);
    EXPECT_EQ(onDisk, content.substr(content.size() - onDisk.size()));
}

TEST(JournalTail, KeepsTheLastBytesFromTheirFirstLineFeed) {
    EXPECT_EQ(journalTail("aaaa\nbb\ncc\n", 5), "cc\n");
    EXPECT_EQ(journalTail("aa\nbb\n", 3), "");  // the first line of the tail goes even when whole
    EXPECT_EQ(journalTail("aaaaaaaa", 3), "aaa");  // no feed: all of the tail stays
    EXPECT_EQ(journalTail("short\n", 100), "short\n");
}

}  // namespace
}  // namespace corvane
