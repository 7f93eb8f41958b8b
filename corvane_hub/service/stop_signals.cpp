// The stop signals' mask on the main thread, and their wait on the network thread.
#include "corvane_hub/service/stop_signals.h"

#include <pthread.h>

#include <string>

#include <boost/asio/post.hpp>

namespace corvane {

StopSignalsHeld::StopSignalsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, &before_);
}

void StopSignalsHeld::release() {
    if (released_) return;
    released_ = true;
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

BackgroundStop::BackgroundStop(boost::asio::io_context& io, Logger log, std::function<void()> stopWork)
    : io_(io), log_(std::move(log)), stopWork_(std::move(stopWork)), signals_(io, SIGTERM, SIGINT) {
    signals_.async_wait([this](const boost::system::error_code& error, int signal) {
        if (error) return;
        log_.info(std::string("shutting down on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        stopWork_();
    });
}

void BackgroundStop::stopUnsignalled() {
    stopWork_();
    boost::asio::post(io_, [this] { signals_.cancel(); });
}

}  // namespace corvane
