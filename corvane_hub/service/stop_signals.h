// How SIGTERM and SIGINT stop the service: held back while the port opens and
// the handlers are put in place, then ending the work beside the server
// (phrasing, alarms, pushes), which a quit from the tray ends the same way.
#pragma once

#include <signal.h>

#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "corvane_hub/base/logger.h"

namespace corvane {

// Holds SIGTERM and SIGINT back from the moment the port opens until every
// handler for them is in place: one that came in between (a service manager
// stopping the hub just as it became ready) would end the process at once,
// without its orderly stop. Blocked on the main thread before any other
// starts, so no thread takes them meanwhile; a held one arrives on release.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
    ~StopSignalsHeld() { release(); }

    void release();

private:
    sigset_t before_{};
    bool released_ = false;
};

// Whatever runs on the network thread must stop for it to run out of work: on
// SIGTERM or SIGINT, said in the log, `stopWork` stops what runs beside the
// server (which stops on the signals by itself), so that a model call or a
// push in progress does not hold the stop up for its full bound.
class BackgroundStop {
public:
    // `io` must outlive this.
    BackgroundStop(boost::asio::io_context& io, Logger log, std::function<void()> stopWork);
    BackgroundStop(const BackgroundStop&) = delete;
    BackgroundStop& operator=(const BackgroundStop&) = delete;

    // Stops the work without a signal, and waits for none any more, so the
    // network thread runs out of work. Safe from any thread.
    void stopUnsignalled();

private:
    boost::asio::io_context& io_;
    Logger log_;
    std::function<void()> stopWork_;
    boost::asio::signal_set signals_;
};

}  // namespace corvane
