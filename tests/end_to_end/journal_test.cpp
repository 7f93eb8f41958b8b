// The journal of the real binary on a disk that fills up and frees again.
#include "tests/end_to_end/running_hub.h"
#include "tests/support/full_disk.h"

namespace corvane::test {
namespace {

class JournalOnAFullDisk : public RunningHub {
protected:
    void SetUp() override {}  // the hub starts once its folder is on the small disk

    // Padded through an id: the hub keeps ids whole (a cut would name another prompt).
    std::string hook(const std::string& session, std::size_t padding = 0) {
        return R"({"session_id":")" + session + R"(","hook_event_name":"UserPromptSubmit","prompt_id":")" +
               std::string(padding, 'p') + R"("})";
    }
    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    std::vector<std::string> sessionIdsOnScreen() {
        std::vector<std::string> ids;
        const Json snapshot = firstSnapshot();
        for (const auto& session : snapshot["sessions"]) ids.push_back(session["id"]);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

TEST_F(JournalOnAFullDisk, EventsStillApplyTheHealthSaysSoAndNoLineIsTorn) {
    std::filesystem::create_directories(folder());
    FullDisk disk(FullDisk::Kind::tmpfs, folder());
    if (!disk.ready()) GTEST_SKIP() << "a small tmpfs needs root and the right to mount";
    start();
    ASSERT_EQ(post("/webhooks/claude", hook("before")).status, 200);
    disk.fill(journalFile());

    // Every event is acknowledged and shown, though none fits on the disk.
    for (const char* session : {"full1", "full2", "full3"}) {
        EXPECT_EQ(post("/webhooks/claude", hook(session, disk.room() + 2000)).status, 200);
    }
    // 64 KiB cannot hold the usage history's file (its shared-memory file alone takes 32), so that says degraded throughout.
    EXPECT_EQ(get("/healthz").body,
              R"({"ok":true,"sessions":4,"clients":0,"journal":"degraded","history":"degraded"})");
    EXPECT_EQ(sessionIdsOnScreen(), (std::vector<std::string>{"before", "full1", "full2", "full3"}));

    disk.free();
    ASSERT_EQ(post("/webhooks/claude", hook("after")).status, 200);
    const std::string recovered = R"({"ok":true,"sessions":5,"clients":0,"history":"degraded"})";
    EXPECT_EQ(healthOnceItIs(recovered), recovered);
    std::string log = hub_->standardError();
    EXPECT_EQ(count(log, "warn  journal cannot be written (No space left on device)"), 1u) << log;
    EXPECT_EQ(count(log, "info  journal is written again"), 1u) << log;

    // Only whole lines on disk; the events that did not fit are the ones lost.
    std::string journal = readFile(journalFile());
    EXPECT_EQ(count(journal, "\n"), 2u) << journal;
    restart();
    EXPECT_EQ(sessionIdsOnScreen(), (std::vector<std::string>{"after", "before"}));
    ASSERT_EQ(stop(), 0);
}

}  // namespace
}  // namespace corvane::test
