// A mutex-guarded queue: putting takes the lock only to append and trim.
#include "corvane_hub/hub/subscriber_channel.h"

namespace corvane {

SubscriberChannel::SubscriberChannel(std::size_t maxTexts, std::size_t maxBytes, std::shared_ptr<FrameTally> tally)
    : maxTexts_(maxTexts == 0 ? 1 : maxTexts), maxBytes_(maxBytes), tally_(std::move(tally)) {}

void SubscriberChannel::put(SharedText text) {
    if (!text) return;
    std::function<void()> wakeUp;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        bytes_ += text->size();
        texts_.push_back(std::move(text));
        while (texts_.size() > 1 && (texts_.size() > maxTexts_ || bytes_ > maxBytes_)) {
            bytes_ -= texts_.front()->size();
            texts_.pop_front();
            ++dropped_;
            if (tally_) tally_->dropped.fetch_add(1, std::memory_order_relaxed);
        }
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
    if (texts_.empty()) return std::nullopt;
    SharedText text = std::move(texts_.front());
    texts_.pop_front();
    bytes_ -= text->size();
    return text;
}

void SubscriberChannel::markSent() {
    if (tally_) tally_->sent.fetch_add(1, std::memory_order_relaxed);
}

bool SubscriberChannel::exhausted() const {
    std::lock_guard lock(mutex_);
    return finished_ && texts_.empty();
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
    return texts_.size();
}

}  // namespace corvane
