#include "corvane_hub/net/connection_registry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane {
namespace {

// A registry whose connections record the order in which they were asked to stop.
class RegistryTest : public ::testing::Test {
protected:
    ConnectionRegistry::Added add(const std::string& name) {
        return registry_.add([this, name] { stopped_.push_back(name); });
    }

    ConnectionRegistry registry_{3};
    std::vector<std::string> stopped_;
};

TEST_F(RegistryTest, WhenFullTheConnectionIdleLongestMakesRoom) {
    auto a = add("a");
    auto b = add("b");
    auto c = add("c");
    registry_.markIdle(*b.id);
    registry_.markIdle(*a.id);
    registry_.markIdle(*c.id);
    registry_.markIdle(*b.id);  // still idle: keeps its place
    registry_.markBusy(*c.id);  // busy again: no longer evictable

    auto d = add("d");
    ASSERT_TRUE(d.id);
    EXPECT_EQ(stopped_, std::vector<std::string>{"b"});
    EXPECT_EQ(registry_.size(), 3u);
    auto e = add("e");
    ASSERT_TRUE(e.id);
    EXPECT_EQ(stopped_, (std::vector<std::string>{"b", "a"}));

    // Every slot busy: the newcomer is refused and nobody else is stopped.
    auto f = add("f");
    EXPECT_FALSE(f.id);
    EXPECT_TRUE(f.full);
    EXPECT_EQ(stopped_.size(), 2u);

    // The evicted ones leave; a slot freed by a busy one is taken again.
    registry_.remove(*a.id);
    registry_.remove(*b.id);
    EXPECT_EQ(registry_.size(), 3u);
    registry_.remove(*c.id);
    EXPECT_TRUE(add("g").id);
}

TEST_F(RegistryTest, AnUpgradedConnectionKeepsItsSlotAndStopsTheNewWay) {
    auto a = add("http");
    registry_.markIdle(*a.id);
    ASSERT_TRUE(registry_.replaceStop(*a.id, [this] { stopped_.push_back("screen"); }));
    add("b");
    add("c");
    EXPECT_TRUE(add("d").full) << "a screen is never evicted";
    registry_.stopAll();
    EXPECT_EQ(stopped_.front(), "screen");
    EXPECT_FALSE(registry_.replaceStop(*a.id, [] {}));
}

TEST_F(RegistryTest, NothingIsAddedOnceStopping) {
    registry_.stopAll();
    auto added = add("late");
    EXPECT_FALSE(added.id);
    EXPECT_FALSE(added.full);
}

}  // namespace
}  // namespace corvane
