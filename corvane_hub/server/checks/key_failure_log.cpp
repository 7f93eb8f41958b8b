// The timer that closes each window of wrong screen keys.
#include "corvane_hub/server/checks/key_failure_log.h"

#include <utility>

#include <boost/asio/strand.hpp>

namespace corvane {

KeyFailureLog::KeyFailureLog(boost::asio::io_context& io, Logger log, RequestCounters& counters,
                             std::chrono::milliseconds window)
    : log_(std::move(log)), counters_(counters), window_(window), timer_(boost::asio::make_strand(io)) {}

void KeyFailureLog::failed(std::string_view address) {
    counters_.screenKeyFailed();
    std::lock_guard lock(mutex_);
    auto noted = tally_.record(address.empty() ? std::string_view("an unknown address") : address);
    if (noted.line) log_.warn(*noted.line);
    if (!noted.windowOpened || stopped_) return;
    timer_.expires_after(window_);
    // The timer goes only with the server, after the event loop: a handler
    // that finds it aborted touches nothing.
    timer_.async_wait([this](const boost::system::error_code& error) {
        if (error) return;
        std::lock_guard lock(mutex_);
        closeWindow();
    });
}

void KeyFailureLog::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    timer_.cancel();
    closeWindow();
}

void KeyFailureLog::closeWindow() {
    if (auto line = tally_.closeWindow()) log_.warn(*line);
}

}  // namespace corvane
