// Times of the hub's clock turned into a steady timer's delay, and the hub state's
// wake-ups wired to their alarms.
#include "corvane_hub/hub/hub_alarm.h"

#include <algorithm>
#include <chrono>

#include <boost/asio/post.hpp>


namespace corvane {

void HubAlarm::wakeAt(double at) {
    if (stopped_) return;
    // Rounded up, so the hub never looks before the time it asked for.
    double seconds = std::clamp(at - clock_(), 0.0, 86400.0);
    if (seconds == 0 && dueAtOnce_) {
        // Right after the turn that asked: a sender's answer goes out first.
        timer_.cancel();
        hub_.post([this](HubState& state) {
            if (!stopped_) ring_(state);
        });
        return;
    }
    auto delay = std::chrono::milliseconds(static_cast<long long>(seconds * 1000) + 1);
    timer_.expires_after(delay);
    timer_.async_wait([this](const boost::system::error_code& error) {
        if (error || stopped_) return;
        hub_.post(ring_);
    });
}

void HubAlarm::stop() {
    boost::asio::post(hub_.strand(), [this] {
        stopped_ = true;
        timer_.cancel();
    });
}

HubAlarms::HubAlarms(HubAccess& hub, HubState& state, std::optional<double> storedFramePace)
    : moments_(hub, [&state] { return state.now(); }, [](HubState& s) { s.checkMoments(); }),
      // A screen due for a frame gets it right after the sender's answer.
      frames_(hub, [&state] { return state.now(); }, [](HubState& s) { s.sendDueFrames(); }, true),
      samples_(hub, [&state] { return state.now(); }, [](HubState& s) { s.sampleClock(); }),
      history_(hub, [&state] { return state.now(); }, [](HubState& s) { s.writeUsage(); }),
      prompts_(hub, [&state] { return state.now(); }, [](HubState& s) { s.expirePrompts(); }) {
    state.notifier().setWakeUp([this](double at) { moments_.wakeAt(at); });
    state.setFramePace(storedFramePace.value_or(HubState::kDefaultFramePace),
                       [this](double at) { frames_.wakeAt(at); });
    state.setSampleWakeUp([this](double at) { samples_.wakeAt(at); });
    state.usage().setWakeUp([this](double at) { history_.wakeAt(at); });
    state.setPromptWakeUp([this](double at) { prompts_.wakeAt(at); });
}

void HubAlarms::stop() {
    moments_.stop();
    frames_.stop();
    samples_.stop();
    history_.stop();
    prompts_.stop();
}

}  // namespace corvane
