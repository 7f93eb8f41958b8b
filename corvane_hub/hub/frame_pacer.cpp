// Per-screen intervals over one shared text per snapshot.
#include "corvane_hub/hub/frame_pacer.h"

#include <algorithm>

namespace corvane {
namespace {

// Timers ring a little early or late against the wall clock; a screen due
// within this is sent now rather than woken for again.
constexpr double kSlack = 0.001;

}  // namespace

void FramePacer::add(const std::string& id, std::shared_ptr<SubscriberChannel> channel, SharedText first,
                     double now) {
    auto& screen = screens_[id];
    if (screen.channel) screen.channel->finish();
    screen = Screen{.channel = std::move(channel)};
    send(screen, first, now);
}

void FramePacer::remove(const std::string& id) {
    auto it = screens_.find(id);
    if (it == screens_.end()) return;
    it->second.channel->finish();
    screens_.erase(it);
}

std::optional<double> FramePacer::changed(double now, const Newest& newest) {
    for (auto& [id, screen] : screens_) screen.waiting = true;
    return sendDue(now, newest);
}

std::optional<double> FramePacer::markChanged(double now) {
    std::optional<double> first;
    for (auto& [id, screen] : screens_) {
        screen.waiting = true;
        const double due = intervalEnded(screen, now) ? now : screen.lastFrameAt + pace_;
        first = first ? std::min(*first, due) : due;
    }
    return first;
}

std::optional<double> FramePacer::sendDue(double now, const Newest& newest) {
    SharedText text;
    std::optional<double> next;
    for (auto& [id, screen] : screens_) {
        if (!screen.waiting) continue;
        if (intervalEnded(screen, now)) {
            if (!text) text = newest();
            send(screen, text, now);
        } else {
            double due = screen.lastFrameAt + pace_;
            next = next ? std::min(*next, due) : due;
        }
    }
    return next;
}

void FramePacer::sendToAll(const SharedText& text, double now) {
    for (auto& [id, screen] : screens_) send(screen, text, now);
}

void FramePacer::forgetWaiting() {
    for (auto& [id, screen] : screens_) screen.waiting = false;
}

bool FramePacer::intervalEnded(const Screen& screen, double now) const {
    // A clock set back must not hold a screen's frames until it catches up;
    // a frame sent early counts from up to kSlack ahead, which is not that.
    return now + kSlack < screen.lastFrameAt || now - screen.lastFrameAt + kSlack >= pace_;
}

void FramePacer::send(Screen& screen, const SharedText& text, double now) {
    screen.channel->put(text);
    // A frame sent on a timer that rang a little early counts from when it
    // was due, so early rings never add up to more than one frame per pace.
    const double due = screen.lastFrameAt + pace_;
    screen.lastFrameAt = now < due && due - now <= kSlack ? due : now;
    screen.waiting = false;
}

}  // namespace corvane
