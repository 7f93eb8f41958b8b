#include "corvane_hub/net/connection_registry.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane {
namespace {

const Peer kLocal{.address = "127.0.0.1", .loopback = true};
const Peer kTv{.address = "192.168.1.20"};
const Peer kTablet{.address = "192.168.1.21"};
const Peer kStranger{.address = "192.168.1.66"};

using Reason = ConnectionRegistry::StopReason;
using namespace std::chrono_literals;

// A registry whose connections record, in order, who was asked to stop and why.
class RegistryTest : public ::testing::Test {
protected:
    // A connection that is working on a request.
    std::uint64_t add(const std::string& name, const Peer& peer = kLocal) {
        auto added = tryAdd(name, peer);
        EXPECT_TRUE(added.id) << name;
        if (added.id) registry_->markBusy(*added.id);
        return added.id.value_or(0);
    }
    ConnectionRegistry::Added tryAdd(const std::string& name, const Peer& peer = kLocal) {
        return registry_->add(peer, [this, name](Reason reason) {
            stopped_.push_back(name);
            reasons_.push_back(reason);
        });
    }
    void use(ConnectionShares shares) { registry_ = std::make_unique<ConnectionRegistry>(shares); }

    std::unique_ptr<ConnectionRegistry> registry_ = std::make_unique<ConnectionRegistry>(ConnectionShares{.total = 3});
    std::vector<std::string> stopped_;
    std::vector<Reason> reasons_;
};

TEST_F(RegistryTest, WhenFullTheConnectionIdleLongestMakesRoom) {
    auto a = add("a");
    auto b = add("b");
    auto c = add("c");
    registry_->markIdle(b);
    registry_->markIdle(a);
    registry_->markIdle(c);
    registry_->markIdle(b);  // still idle: keeps its place
    registry_->markBusy(c);  // busy again: no longer evictable

    add("d");
    EXPECT_EQ(stopped_, std::vector<std::string>{"b"});
    EXPECT_EQ(reasons_, std::vector<Reason>{Reason::makeRoom});
    EXPECT_EQ(registry_->size(), 3u);
    add("e");
    EXPECT_EQ(stopped_, (std::vector<std::string>{"b", "a"}));

    // Every slot busy: the newcomer is refused and nobody else is stopped.
    auto f = tryAdd("f");
    EXPECT_FALSE(f.id);
    EXPECT_TRUE(f.full);
    EXPECT_EQ(stopped_.size(), 2u);

    // The evicted ones leave; a slot freed by a busy one is taken again.
    registry_->remove(a);
    registry_->remove(b);
    EXPECT_EQ(registry_->size(), 3u);
    registry_->remove(c);
    EXPECT_TRUE(tryAdd("g").id);
}

TEST_F(RegistryTest, ANewConnectionCountsAsAHeadThatBeganWhenItCameIn) {
    auto busy = add("busy");
    ASSERT_TRUE(tryAdd("silent").id);
    add("third");
    add("fourth");
    EXPECT_EQ(stopped_, std::vector<std::string>{"silent"});
    registry_->remove(busy);
}

TEST_F(RegistryTest, WhenFullTheSlowestHeadOfTheBusiestAddressMakesRoom) {
    use({.total = 5});
    auto tabletHead = add("tablet head", kTablet);
    auto oldTvHead = add("old tv head", kTv);
    auto newTvHead = add("new tv head", kTv);
    auto localHead = add("local head");
    auto hook = add("hook");
    for (auto head : {tabletHead, oldTvHead, newTvHead, localHead}) registry_->markHeadArriving(head);
    registry_->markBusy(hook);  // its head is whole: it is never asked to leave

    // The TV holds the most: its head goes before the tablet's older one.
    add("stranger 1", kStranger);
    EXPECT_EQ(stopped_, std::vector<std::string>{"old tv head"});
    // Even, then the head that began first.
    add("stranger 2", kStranger);
    EXPECT_EQ(stopped_, (std::vector<std::string>{"old tv head", "tablet head"}));
    add("stranger 3", kStranger);
    EXPECT_EQ(stopped_.back(), "new tv head");
    // Another machine never cuts this machine's head short; this machine may.
    EXPECT_TRUE(tryAdd("stranger 4", kStranger).full);
    add("second hook");
    EXPECT_EQ(stopped_.back(), "local head");

    // An idle connection goes before any head.
    registry_->markIdle(hook);
    add("stranger 5", kStranger);
    EXPECT_EQ(stopped_.back(), "hook");
}

TEST_F(RegistryTest, ScreensStayWithinTheirShareAndTheBusiestAddressMakesRoom) {
    use({.total = 10, .screens = 3, .screensPerAddress = 2});
    auto tv1 = add("tv 1", kTv);
    auto tv2 = add("tv 2", kTv);
    auto tv3 = add("tv 3", kTv);
    EXPECT_TRUE(registry_->admitScreen(tv1));
    EXPECT_TRUE(registry_->admitScreen(tv2));
    EXPECT_FALSE(registry_->admitScreen(tv3)) << "one address holds at most its share of screens";
    auto local = add("local");
    EXPECT_TRUE(registry_->admitScreen(local));
    EXPECT_EQ(registry_->screens(), 3u);

    // Full: the address with the most screens gives up its oldest...
    auto tablet = add("tablet", kTablet);
    EXPECT_TRUE(registry_->admitScreen(tablet));
    EXPECT_EQ(stopped_, std::vector<std::string>{"tv 1"});
    EXPECT_EQ(registry_->screens(), 3u);
    // ...but only while it holds more than the newcomer would.
    auto tablet2 = add("tablet 2", kTablet);
    EXPECT_FALSE(registry_->admitScreen(tablet2));
    auto local2 = add("local 2");
    EXPECT_FALSE(registry_->admitScreen(local2));
    EXPECT_EQ(stopped_.size(), 1u);
    // A refused screen is still an HTTP connection, which ends as usual.
    registry_->remove(local2);
    registry_->remove(tablet2);
    EXPECT_EQ(registry_->size(), 4u);
}

TEST_F(RegistryTest, OneAddressHoldsAtMostItsShareThisMachineAnyNumber) {
    use({.total = 10, .perAddress = 2});
    auto first = add("first", kStranger);
    auto second = add("second", kStranger);
    registry_->markBusy(first);
    registry_->markBusy(second);
    auto third = tryAdd("third", kStranger);
    EXPECT_FALSE(third.id);
    EXPECT_TRUE(third.overShare);
    EXPECT_FALSE(third.full);
    EXPECT_TRUE(tryAdd("tv", kTv).id) << "another address is not held back";

    // Over its share, an address makes room among its own connections.
    registry_->markHeadArriving(second);
    EXPECT_TRUE(tryAdd("fourth", kStranger).id);
    EXPECT_EQ(stopped_, std::vector<std::string>{"second"});

    for (int i = 0; i < 5; ++i) add("local " + std::to_string(i));
    EXPECT_EQ(registry_->size(), 8u);
    EXPECT_EQ(stopped_.size(), 1u);
}

TEST_F(RegistryTest, ThisMachineTakesTheSlotOfAnotherMachinesScreenWhenNothingElseGives) {
    use({.total = 3, .screens = 3});
    auto tv = add("tv", kTv);
    auto localScreen = add("local screen");
    auto busy = add("busy");
    ASSERT_TRUE(registry_->admitScreen(tv));
    ASSERT_TRUE(registry_->admitScreen(localScreen));

    EXPECT_TRUE(tryAdd("tablet", kTablet).full) << "another machine does not push screens out";
    add("hook");
    EXPECT_EQ(stopped_, std::vector<std::string>{"tv"});
    EXPECT_EQ(registry_->screens(), 1u);
    EXPECT_TRUE(tryAdd("second hook").full) << "this machine's own screen stays";
    registry_->remove(busy);
}

TEST_F(RegistryTest, ThisMachineTakesTheSlotOfTheBodyFromAnotherMachineThatEarnedTheLeast) {
    use({.total = 4, .screens = 4});
    const auto now = std::chrono::steady_clock::now();
    auto tvBody = add("tv body", kTv);
    auto tabletBody = add("tablet body", kTablet);
    auto localBody = add("local body");
    auto tabletScreen = add("tablet screen", kTablet);
    registry_->markBodyArriving(tvBody, now + 1s);
    registry_->markBodyArriving(tabletBody, now + 3s);
    registry_->markBodyArriving(localBody, now);  // this machine's own: never taken
    ASSERT_TRUE(registry_->admitScreen(tabletScreen));

    EXPECT_TRUE(tryAdd("stranger", kStranger).full) << "another machine does not push bodies out";
    // The TV's body catches up: it has now earned more than the tablet's.
    registry_->markBodyArriving(tvBody, now + 5s);
    add("hook");
    EXPECT_EQ(stopped_, std::vector<std::string>{"tablet body"});
    EXPECT_EQ(reasons_, std::vector<Reason>{Reason::makeRoom});
    // A body goes before a screen.
    add("second hook");
    EXPECT_EQ(stopped_, (std::vector<std::string>{"tablet body", "tv body"}));
    add("third hook");
    EXPECT_EQ(stopped_.back(), "tablet screen");
    EXPECT_TRUE(tryAdd("fourth hook").full);
    registry_->remove(localBody);
}

TEST_F(RegistryTest, AnUpgradedConnectionKeepsItsSlotAndStopsTheNewWay) {
    auto a = add("http");
    registry_->markIdle(a);
    ASSERT_TRUE(registry_->admitScreen(a));
    ASSERT_TRUE(registry_->replaceStop(a, [this](Reason reason) {
        stopped_.push_back("screen");
        reasons_.push_back(reason);
    }));
    add("b");
    add("c");
    EXPECT_TRUE(tryAdd("d").full) << "this machine's screen is never evicted";
    registry_->stopAll();
    EXPECT_EQ(stopped_.front(), "screen");
    EXPECT_EQ(reasons_.front(), Reason::serverStopping);
    EXPECT_FALSE(registry_->replaceStop(a, [](Reason) {}));
    EXPECT_FALSE(registry_->admitScreen(a));
}

TEST_F(RegistryTest, NothingIsAddedOnceStopping) {
    registry_->stopAll();
    auto added = tryAdd("late");
    EXPECT_FALSE(added.id);
    EXPECT_FALSE(added.full);
}

TEST(ConnectionShares, ScreensAndOneAddressGetAFractionNeverTooLittle) {
    EXPECT_EQ(sharesFor(768),
              (ConnectionShares{.total = 768, .screens = 192, .perAddress = 96, .screensPerAddress = 24}));
    EXPECT_EQ(sharesFor(8), (ConnectionShares{.total = 8, .screens = 2, .perAddress = 4, .screensPerAddress = 2}));
}

}  // namespace
}  // namespace corvane
