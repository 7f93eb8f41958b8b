// The hand-over of snapshot texts from the hub state to one connected screen.
// The hub only puts (never blocks); the connection's writer takes what is
// there. The backlog holds only the newest unsent text: each snapshot is
// complete, so a screen that reads slower than the hub puts skips the states
// in between instead of falling further behind (and the hub's memory stays
// one text per screen).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane {

// One broadcast text, shared by every subscriber instead of copied.
using SharedText = std::shared_ptr<const std::string>;

// The frames of every channel that shares it: what the hub as a whole sent
// and dropped. Kept apart from any one channel, since a screen's writer may
// still send after the hub has let its channel go.
struct FrameTally {
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> dropped{0};
};

class SubscriberChannel {
public:
    // `tally`, when given, counts this channel's frames too.
    explicit SubscriberChannel(std::shared_ptr<FrameTally> tally = nullptr) : tally_(std::move(tally)) {}
    SubscriberChannel(const SubscriberChannel&) = delete;
    SubscriberChannel& operator=(const SubscriberChannel&) = delete;

    // Makes `text` the unsent one, replacing (and counting as dropped) any
    // text not yet taken. Ignored once finished. Calls the wake-up, if any,
    // on the caller's thread.
    void put(SharedText text);
    // No more texts will come; the reader drains what is left and then stops.
    // Calls the wake-up.
    void finish();

    // Reader side. Called after every put and finish; must not block, and must
    // not call back into this channel. Set it before the first take().
    void setWakeUp(std::function<void()> wakeUp);
    // The unsent text, or none.
    std::optional<SharedText> take();
    // The reader wrote a taken text to its screen.
    void markSent();
    // True once finished and drained.
    bool exhausted() const;
    bool finished() const;

    // Texts replaced before the reader took them.
    std::size_t dropped() const;
    // 1 while a text waits, else 0.
    std::size_t backlog() const;

private:
    const std::shared_ptr<FrameTally> tally_;  // atomic counts of its own
    mutable std::mutex mutex_;  // guards unsent_, dropped_, finished_, wakeUp_
    SharedText unsent_;
    std::size_t dropped_ = 0;
    bool finished_ = false;
    std::function<void()> wakeUp_;
};

}  // namespace corvane
