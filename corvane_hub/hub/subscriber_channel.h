// The hand-over of snapshot texts from the hub state to one connected screen.
// The hub only puts (never blocks); the connection's writer drains it in order.
// The unsent backlog is bounded: a screen that stops reading loses its oldest
// unsent snapshots instead of growing the hub's memory (each snapshot is
// complete, so the screen only skips intermediate states).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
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
    static constexpr std::size_t kMaxTexts = 64;
    static constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;

    // `tally`, when given, counts this channel's frames too.
    SubscriberChannel(std::size_t maxTexts = kMaxTexts, std::size_t maxBytes = kMaxBytes,
                      std::shared_ptr<FrameTally> tally = nullptr);
    SubscriberChannel(const SubscriberChannel&) = delete;
    SubscriberChannel& operator=(const SubscriberChannel&) = delete;

    // Appends `text`, then drops the oldest unsent texts while the backlog is
    // over either bound (the newest always stays). Ignored once finished.
    // Calls the wake-up, if any, on the caller's thread.
    void put(SharedText text);
    // No more texts will come; the reader drains what is left and then stops.
    // Calls the wake-up.
    void finish();

    // Reader side. Called after every put and finish; must not block, and must
    // not call back into this channel. Set it before the first take().
    void setWakeUp(std::function<void()> wakeUp);
    // The oldest unsent text, or none when the backlog is empty.
    std::optional<SharedText> take();
    // The reader wrote a taken text to its screen.
    void markSent();
    // True once finished and drained.
    bool exhausted() const;
    bool finished() const;

    // Texts dropped so far because the reader fell behind.
    std::size_t dropped() const;
    std::size_t backlog() const;

private:
    mutable std::mutex mutex_;
    std::deque<SharedText> texts_;
    std::size_t bytes_ = 0;
    std::size_t dropped_ = 0;
    bool finished_ = false;
    std::function<void()> wakeUp_;
    const std::size_t maxTexts_;
    const std::size_t maxBytes_;
    const std::shared_ptr<FrameTally> tally_;
};

}  // namespace corvane
