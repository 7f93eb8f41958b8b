// The hand-over of snapshot texts from the hub state to one connected screen.
// The hub only puts (never blocks); the connection's writer drains it in order.
// The unsent backlog is bounded: a screen that stops reading loses its oldest
// unsent snapshots instead of growing the hub's memory (each snapshot is
// complete, so the screen only skips intermediate states).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane {

// One broadcast text, shared by every subscriber instead of copied.
using SharedText = std::shared_ptr<const std::string>;

class SubscriberChannel {
public:
    static constexpr std::size_t kMaxTexts = 64;
    static constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;

    SubscriberChannel(std::size_t maxTexts = kMaxTexts, std::size_t maxBytes = kMaxBytes);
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
};

}  // namespace corvane
