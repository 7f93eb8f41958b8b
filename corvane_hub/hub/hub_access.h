// The way into the hub state from other threads: work runs on the hub's strand,
// one piece at a time in arrival order, and its result comes back on the
// caller's own executor. Handlers do their parsing before they come here.
// Every turn ends by publishing the health figures, which any thread may read
// here without a turn of its own.
#pragma once

#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "corvane_hub/hub/hub_state.h"

namespace corvane {

class HubAccess {
public:
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

    // `state` must outlive this and every call made through it.
    HubAccess(HubState& state, Strand strand) : state_(state), strand_(std::move(strand)) {}

    // Runs `work(state)` on the strand and completes `token` with its result
    // (which must not be void) on the caller's executor.
    template <class Work, class Token>
    auto call(Work work, Token&& token) {
        using Result = std::invoke_result_t<Work&, HubState&>;
        static_assert(!std::is_void_v<Result>, "hub calls hand back a value");
        return boost::asio::async_initiate<Token, void(Result)>(
            [this](auto handler, Work work) {
                boost::asio::post(strand_, [this, handler = std::move(handler), work = std::move(work)]() mutable {
                    Result result = work(state_);
                    state_.publishHealth();
                    auto executor = boost::asio::get_associated_executor(handler);
                    boost::asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
                        std::move(handler)(std::move(result));
                    });
                });
            },
            token, std::move(work));
    }

    // Runs `work(state)` on the strand without waiting for it.
    template <class Work>
    void post(Work work) {
        boost::asio::post(strand_, [this, work = std::move(work)]() mutable {
            work(state_);
            state_.publishHealth();
        });
    }

    HealthFigures healthFigures() const { return state_.healthFigures(); }
    // Where connections count their answers, without a turn of their own.
    RequestCounters& requests() { return state_.requests(); }

    const Strand& strand() const { return strand_; }

private:
    HubState& state_;
    Strand strand_;
};

}  // namespace corvane
