#include "corvane_hub/hub/subscriber_channel.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

SharedText text(std::string value) { return std::make_shared<const std::string>(std::move(value)); }

std::vector<std::string> drain(SubscriberChannel& channel) {
    std::vector<std::string> out;
    while (auto next = channel.take()) out.push_back(**next);
    return out;
}

TEST(SubscriberChannel, HandsOverTheNewestTextAndWakesTheReader) {
    SubscriberChannel channel;
    int wakeUps = 0;
    channel.setWakeUp([&] { ++wakeUps; });
    channel.put(text("a"));
    EXPECT_EQ(wakeUps, 1);
    EXPECT_EQ(drain(channel), (std::vector<std::string>{"a"}));
    EXPECT_FALSE(channel.exhausted());

    channel.put(text("c"));
    channel.finish();
    EXPECT_EQ(wakeUps, 3);
    channel.put(text("after the end"));
    EXPECT_FALSE(channel.exhausted());
    EXPECT_EQ(drain(channel), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(channel.exhausted());
}

TEST(SubscriberChannel, AReaderThatFallsBehindGetsOnlyTheNewestText) {
    auto tally = std::make_shared<FrameTally>();
    SubscriberChannel channel(tally);
    for (const char* t : {"1", "2", "3", "4", "5"}) channel.put(text(t));
    EXPECT_EQ(channel.backlog(), 1u);
    EXPECT_EQ(drain(channel), (std::vector<std::string>{"5"}));
    EXPECT_EQ(channel.dropped(), 4u);
    EXPECT_EQ(tally->dropped, 4u);  // the hub's count of dropped frames
    EXPECT_EQ(channel.backlog(), 0u);

    // A text taken in time is not dropped.
    channel.put(text("6"));
    EXPECT_EQ(drain(channel), (std::vector<std::string>{"6"}));
    EXPECT_EQ(channel.dropped(), 4u);
}

TEST(SubscriberChannel, SharesOneTextAmongSubscribers) {
    SubscriberChannel first;
    SubscriberChannel second;
    SharedText shared = text("snapshot");
    first.put(shared);
    second.put(shared);
    EXPECT_EQ(first.take()->get(), second.take()->get());
}

}  // namespace
}  // namespace corvane
