// The verdict phrased by a local language model: asks whether the model is
// available, sends it the instructions and the prompt with the answer's
// schema, and validates the answer. Every failure is simply "no verdict".
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <boost/asio/io_context.hpp>

#include "core/verdict.h"
#include "corvane_hub/model_client.h"
#include "corvane_hub/phrasing_request.h"

namespace corvane {

struct PhrasingBounds {
    // The model counts as available only when it lists its models this fast.
    std::chrono::steady_clock::duration availability = std::chrono::seconds(1);
    // A server that never answers must not hold a job and a connection forever.
    std::chrono::steady_clock::duration call = std::chrono::seconds(120);
};

class LLMPhraser {
public:
    // Phrases on the threads that run `io`, which must outlive this.
    LLMPhraser(boost::asio::io_context& io, LocalModelSettings settings, PhrasingBounds bounds = {});
    LLMPhraser(const LLMPhraser&) = delete;
    LLMPhraser& operator=(const LLMPhraser&) = delete;

    // Starts one phrasing and returns at once; calls `done` exactly once, on
    // one of `io`'s threads, with the validated verdict (generated at the wall
    // clock's time of the answer) or none. Each call asks for availability
    // first and stays within `bounds.call` overall.
    void phrase(PhrasingRequest request, PhrasingDone done);

    // Ends the calls in progress with none; later calls give none at once.
    // Safe from any thread.
    void stop() { client_.stop(); }

    // Start-up's question, asked on the calling thread: whether the model is
    // available (within `bounds.availability`).
    static bool modelAvailable(const LocalModelSettings& settings, PhrasingBounds bounds = {});

private:
    boost::asio::io_context& io_;
    ModelClient client_;
    PhrasingBounds bounds_;
};

}  // namespace corvane
