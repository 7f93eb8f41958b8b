// A mutex-guarded slot: putting takes the lock only to swap the text in.
#include "corvane_hub/hub/subscriber_channel.h"

#include <utility>

namespace corvane {

void SubscriberChannel::put(SharedText text) {
    if (!text) return;
    std::function<void()> wakeUp;
    SharedText replaced;  // released outside the lock
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        if (unsent_) {
            ++dropped_;
            if (tally_) tally_->dropped.fetch_add(1, std::memory_order_relaxed);
        }
        replaced = std::exchange(unsent_, std::move(text));
        wakeUp = wakeUp_;
    }
    if (wakeUp) wakeUp();
}

void SubscriberChannel::finish() {
    std::function<void()> wakeUp;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        wakeUp = wakeUp_;
    }
    if (wakeUp) wakeUp();
}

void SubscriberChannel::setWakeUp(std::function<void()> wakeUp) {
    std::lock_guard lock(mutex_);
    wakeUp_ = std::move(wakeUp);
}

std::optional<SharedText> SubscriberChannel::take() {
    std::lock_guard lock(mutex_);
    if (!unsent_) return std::nullopt;
    return std::exchange(unsent_, nullptr);
}

void SubscriberChannel::markSent() {
    if (tally_) tally_->sent.fetch_add(1, std::memory_order_relaxed);
}

bool SubscriberChannel::exhausted() const {
    std::lock_guard lock(mutex_);
    return finished_ && !unsent_;
}

bool SubscriberChannel::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

std::size_t SubscriberChannel::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::size_t SubscriberChannel::backlog() const {
    std::lock_guard lock(mutex_);
    return unsent_ ? 1 : 0;
}

}  // namespace corvane
