// Pushes moments to the user's URL without ever holding up the hub: send()
// only queues (bounded), and the pushes go out one after another on the
// network thread. A push that fails for a reason that may pass (no
// connection, a timeout, 429 or 5xx) is tried again after a back-off, then
// dropped with one log line; one the server refuses (another 4xx) is dropped
// at once. Log lines name the server's origin, never the path or a header.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/moments/moment.h"
#include "corvane_hub/base/failure_streak.h"
#include "corvane_hub/base/logger.h"
#include "corvane_hub/net/http_client.h"
#include "corvane_hub/notify/push_request.h"

namespace corvane {

struct PushRetries {
    // The waits before the second, third and fourth attempt.
    std::vector<std::chrono::milliseconds> backoff{std::chrono::seconds(2), std::chrono::seconds(8),
                                                   std::chrono::seconds(30)};
    // A server that never answers holds one attempt no longer than this.
    std::chrono::milliseconds attempt = std::chrono::seconds(10);
};

class PushSender {
public:
    // Moments waiting beyond this are dropped: at most one per kind every 30 s
    // arrive, so a full queue means the server has been failing for minutes.
    static constexpr std::size_t kMaxWaiting = 16;
    // A push server's answer is short; anything longer is not read.
    static constexpr std::size_t kMaxReplyBytes = 64 * 1024;

    // Pushes on the threads that run `io`, which must outlive this.
    PushSender(boost::asio::io_context& io, PushTarget target, Logger log, PushRetries retries = {});
    PushSender(const PushSender&) = delete;
    PushSender& operator=(const PushSender&) = delete;

    // Queues `moment` and returns at once. Safe from any thread.
    void send(Moment moment);
    // Ends the push in progress and drops what waits; later sends do nothing.
    // Safe from any thread.
    void stop();

    const PushTarget& target() const { return target_; }

private:
    boost::asio::awaitable<void> drain();
    boost::asio::awaitable<void> deliver(const Moment& moment);

    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

    Strand strand_;
    const PushTarget target_;
    const Logger log_;
    const PushRetries retries_;
    HttpClient client_{kMaxReplyBytes};
    // Touched on strand_ only.
    boost::asio::steady_timer backoff_;
    std::deque<Moment> waiting_;
    bool draining_ = false;
    bool stopped_ = false;
    FailureStreak overflow_;
};

}  // namespace corvane
