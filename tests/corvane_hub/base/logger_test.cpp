// Log lines: time, level, one line per event.
#include "corvane_hub/base/logger.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Logger, EachEventIsOneStampedLine) {
    std::vector<std::string> lines;
    Logger log([&lines](std::string_view line) { lines.emplace_back(line); }, [] { return 1767607200.25; });
    log.info("listening on 0.0.0.0:8787");
    log.warn("journal cannot be written:\nNo space left on device");
    log.error("port 8787 is taken");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "2026-01-05T10:00:00.250Z info  listening on 0.0.0.0:8787\n");
    EXPECT_EQ(lines[1], "2026-01-05T10:00:00.250Z warn  journal cannot be written: No space left on device\n");
    EXPECT_EQ(lines[2], "2026-01-05T10:00:00.250Z error port 8787 is taken\n");
}

TEST(Logger, ADefaultLoggerIsSilentAndNotVerbose) {
    Logger log;
    log.error("nobody hears this");
    EXPECT_FALSE(log.verbose());
}

}  // namespace
}  // namespace corvane
