// The connected screens and the pace of their frames. A screen whose last
// frame left at least one pace ago gets a new snapshot at once; otherwise it
// waits until its interval ends and then gets the newest snapshot there is,
// so a burst of changes costs each screen at most one frame per pace while an
// isolated change still reaches it at once. A pace of 0 sends every change.
//
// Not thread-safe: the hub state owns it on its strand. Times are seconds
// since 1970, as the hub state's clock gives them.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "corvane_hub/hub/subscriber_channel.h"

namespace corvane {

class FramePacer {
public:
    // The newest snapshot's text; asked only when a screen is to get it.
    using Newest = std::function<SharedText()>;

    explicit FramePacer(double pace = 0) : pace_(pace) {}

    double pace() const { return pace_; }
    // Negative paces count as 0.
    void setPace(double seconds) { pace_ = seconds > 0 ? seconds : 0; }

    // Screen `id` joins with its first frame sent at once; a screen of that id
    // already there is finished and replaced.
    void add(const std::string& id, std::shared_ptr<SubscriberChannel> channel, SharedText first, double now);
    // Finishes and forgets `id`; an unknown id changes nothing.
    void remove(const std::string& id);
    std::size_t size() const { return screens_.size(); }
    bool empty() const { return screens_.empty(); }

    // A newer snapshot exists: every screen is due for it. Sends it to the
    // screens whose interval has ended (asking `newest` at most once); the
    // rest wait. Returns when the first of those falls due, if one waits.
    std::optional<double> changed(double now, const Newest& newest);
    // A newer snapshot exists, but it is not to be built or sent in this
    // turn: every screen is due for it. Returns when the first falls due
    // (`now` for one whose interval has ended); sendDue() then sends it.
    std::optional<double> markChanged(double now);
    // The waiting screens whose interval has ended get the newest snapshot;
    // returns when the next waiting one falls due, if one still waits.
    std::optional<double> sendDue(double now, const Newest& newest);
    // `text` to every screen at once; none waits afterwards.
    void sendToAll(const SharedText& text, double now);
    // No screen waits for a frame any more.
    void forgetWaiting();

private:
    struct Screen {
        std::shared_ptr<SubscriberChannel> channel;
        double lastFrameAt = 0;
        bool waiting = false;
    };

    bool intervalEnded(const Screen& screen, double now) const;
    void send(Screen& screen, const SharedText& text, double now);

    std::map<std::string, Screen> screens_;
    double pace_ = 0;
};

}  // namespace corvane
