// The verdict phrased by a local language model: asks whether the model is
// available, sends it the instructions and the prompt with the answer's
// schema, and validates the answer. Every failure is simply "no verdict".
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <functional>
#include <optional>

#include <boost/asio/io_context.hpp>

#include "core/records/verdict.h"
#include "corvane_hub/phrasing/model_client.h"
#include "corvane_hub/phrasing/phrasing_request.h"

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
    // clock's time of the answer) or why there is none. Each call asks for
    // availability first and stays within `bounds.call` overall.
    void phrase(PhrasingRequest request, PhrasingDone done);

    // Ends the calls in progress with no verdict (and no failure to report);
    // later calls give none at once. Safe from any thread.
    void stop();

    // Start-up's question, asked on the calling thread: the model that would
    // phrase, when one is available (within `bounds.availability`).
    static std::optional<std::string> availableModel(const LocalModelSettings& settings, PhrasingBounds bounds = {});
    static bool modelAvailable(const LocalModelSettings& settings, PhrasingBounds bounds = {}) {
        return availableModel(settings, bounds).has_value();
    }

    // The failure a phrasing reports when no model answers at `settings`' URL.
    static std::string unavailableFailure(const LocalModelSettings& settings);

private:
    boost::asio::io_context& io_;
    const std::string unavailable_;
    ModelClient client_;
    PhrasingBounds bounds_;
    // Set by stop(): what fails afterwards is the stop, not the model.
    std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace corvane
