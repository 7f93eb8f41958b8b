// The push queue and its one worker, on a strand of their own.
#include "corvane_hub/notify/push_sender.h"

// GCC 12 takes Asio's aligned coroutine-frame allocation for a mismatched
// new/delete pair once it inlines the frame's operator new; it is not one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane {
namespace {

namespace asio = boost::asio;

// 429 and 5xx may pass; any other refusal will be the same next time.
bool mayPass(const HttpOutcome& outcome) {
    if (!outcome.reply) return true;
    unsigned status = outcome.reply->status;
    return status == 429 || status >= 500;
}

bool delivered(const HttpOutcome& outcome) {
    return outcome.reply && outcome.reply->status >= 200 && outcome.reply->status < 300;
}

std::string why(const HttpOutcome& outcome) {
    return outcome.reply ? "answered " + std::to_string(outcome.reply->status) : outcome.failure;
}

}  // namespace

PushSender::PushSender(asio::io_context& io, PushTarget target, Logger log, PushRetries retries)
    : strand_(asio::make_strand(io)),
      target_(std::move(target)),
      log_(std::move(log)),
      retries_(std::move(retries)),
      backoff_(strand_) {}

void PushSender::send(Moment moment) {
    asio::post(strand_, [this, moment = std::move(moment)]() mutable {
        if (stopped_) return;
        if (waiting_.size() >= kMaxWaiting) {
            if (overflow_.failed("full")) {
                log_.warn("notify: " + std::to_string(kMaxWaiting) + " pushes wait for " + target_.url.origin() +
                          "; newer ones are dropped until they go out");
            }
            return;
        }
        overflow_.succeeded();
        waiting_.push_back(std::move(moment));
        if (draining_) return;
        draining_ = true;
        asio::co_spawn(strand_, drain(), [this](std::exception_ptr failure) {
            // Nothing in a push throws but memory running out; the queue must not stall for it.
            if (!failure) return;
            draining_ = false;
            log_.error("notify: pushing failed unexpectedly");
        });
    });
}

void PushSender::stop() {
    client_.stop();
    asio::post(strand_, [this] {
        stopped_ = true;
        waiting_.clear();
        backoff_.cancel();
    });
}

asio::awaitable<void> PushSender::drain() {
    while (!waiting_.empty() && !stopped_) {
        Moment moment = waiting_.front();
        co_await deliver(moment);
        if (!waiting_.empty()) waiting_.pop_front();
    }
    draining_ = false;
}

asio::awaitable<void> PushSender::deliver(const Moment& moment) {
    const std::size_t attempts = retries_.backoff.size() + 1;
    for (std::size_t attempt = 1;; ++attempt) {
        HttpOutcome outcome = co_await client_.exchange(target_.url, pushCall(moment, target_),
                                                        std::chrono::steady_clock::now() + retries_.attempt);
        if (stopped_ || outcome.stopped() || delivered(outcome)) co_return;
        if (!mayPass(outcome)) {
            log_.warn("notify: \"" + moment.title + "\" refused by " + target_.url.origin() + " (" + why(outcome) +
                      "); dropped");
            co_return;
        }
        if (attempt == attempts) {
            log_.warn("notify: \"" + moment.title + "\" not pushed to " + target_.url.origin() + " after " +
                      std::to_string(attempts) + " attempts (last: " + why(outcome) + "); dropped");
            co_return;
        }
        backoff_.expires_after(retries_.backoff[attempt - 1]);
        co_await backoff_.async_wait(asio::as_tuple(asio::use_awaitable));
        if (stopped_) co_return;
    }
}

}  // namespace corvane
