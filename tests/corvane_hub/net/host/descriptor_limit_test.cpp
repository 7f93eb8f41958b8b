#include "corvane_hub/net/host/descriptor_limit.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(DescriptorLimit, ConnectionsStayWellUnderTheLimit) {
    struct Case {
        std::uint64_t descriptors;
        std::size_t connections;
    } cases[] = {
        {1024, 768}, {128, 64}, {100, 36}, {64, 8}, {0, 8}, {4096, 1024}, {1u << 20, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.descriptors);
        EXPECT_EQ(connectionCapFor(c.descriptors), c.connections);
    }
}

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max != RLIM_INFINITY && original.rlim_max <= 256) GTEST_SKIP() << "hard limit too low to lower";
    rlimit lowered{.rlim_cur = 256, .rlim_max = original.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    DescriptorLimit limit = raiseDescriptorLimit();
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    setrlimit(RLIMIT_NOFILE, &original);
    EXPECT_EQ(limit.before, 256u);
    EXPECT_EQ(limit.now, now.rlim_cur);
    EXPECT_EQ(now.rlim_cur, original.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : original.rlim_max);
}

}  // namespace
}  // namespace corvane
