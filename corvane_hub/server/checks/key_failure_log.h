// Wrong screen keys as the server tells them: each is counted for /metrics
// and told through a KeyFailureTally (pairing/key_failures.h), whose window a
// timer closes a minute after its first wrong key. Thread-safe: connections
// report from wherever they run.
#pragma once

#include <chrono>
#include <mutex>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "corvane_hub/base/logger.h"
#include "corvane_hub/hub/request_counters.h"
#include "corvane_hub/pairing/key_failures.h"

namespace corvane {

class KeyFailureLog {
public:
    // `counters` must outlive this; `window` is how long a window stays open.
    KeyFailureLog(boost::asio::io_context& io, Logger log, RequestCounters& counters, std::chrono::milliseconds window);
    KeyFailureLog(const KeyFailureLog&) = delete;
    KeyFailureLog& operator=(const KeyFailureLog&) = delete;

    // A screen at `address` gave a key that is not the hub's.
    void failed(std::string_view address);
    // Says what the open window holds and lets its timer go, so the event
    // loop can run out of work.
    void stop();

private:
    void closeWindow();  // with mutex_ held

    const Logger log_;
    RequestCounters& counters_;
    const std::chrono::milliseconds window_;
    std::mutex mutex_;  // guards tally_, timer_, stopped_
    KeyFailureTally tally_;
    boost::asio::steady_timer timer_;
    bool stopped_ = false;
};

}  // namespace corvane
