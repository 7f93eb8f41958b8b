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

TEST(SubscriberChannel, HandsOverTextsInOrderAndWakesTheReader) {
    SubscriberChannel channel;
    int wakeUps = 0;
    channel.setWakeUp([&] { ++wakeUps; });
    channel.put(text("a"));
    channel.put(text("b"));
    EXPECT_EQ(wakeUps, 2);
    EXPECT_EQ(drain(channel), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(channel.exhausted());

    channel.put(text("c"));
    channel.finish();
    EXPECT_EQ(wakeUps, 4);
    channel.put(text("after the end"));
    EXPECT_FALSE(channel.exhausted());
    EXPECT_EQ(drain(channel), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(channel.exhausted());
}

TEST(SubscriberChannel, AReaderThatFallsBehindLosesTheOldestTexts) {
    SubscriberChannel byCount(3, 1000);
    for (const char* t : {"1", "2", "3", "4", "5"}) byCount.put(text(t));
    EXPECT_EQ(drain(byCount), (std::vector<std::string>{"3", "4", "5"}));
    EXPECT_EQ(byCount.dropped(), 2u);

    SubscriberChannel byBytes(100, 10);
    byBytes.put(text("aaaa"));
    byBytes.put(text("bbbb"));
    byBytes.put(text("cccc"));  // 12 bytes: the oldest goes
    EXPECT_EQ(drain(byBytes), (std::vector<std::string>{"bbbb", "cccc"}));

    // The newest text always stays, even when it alone is over the byte bound.
    byBytes.put(text("small"));
    byBytes.put(text(std::string(50, 'x')));
    EXPECT_EQ(drain(byBytes), (std::vector<std::string>{std::string(50, 'x')}));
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
