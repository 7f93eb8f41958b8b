// One phrasing: availability, one chat completion, strict decoding, validation.
#include "corvane_hub/llm_phraser.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "core/json_values.h"
#include "core/llm_verdict_layer.h"
#include "core/phrased_verdict.h"
#include "corvane_hub/wall_clock.h"

namespace corvane {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using Clock = std::chrono::steady_clock;

awaitable<std::optional<Verdict>> phraseOnce(ModelClient& client, PhrasingRequest request, PhrasingBounds bounds) {
    const auto start = Clock::now();
    auto model = co_await client.availableModel(start + bounds.availability);
    if (!model) co_return std::nullopt;

    const std::string prompt =
        LLMVerdictLayer::prompt(request.status, request.candidates, request.totals, request.maxFeatured);
    auto content = co_await client.complete(*model, LLMVerdictLayer::instructions, prompt, "PhrasedVerdict",
                                            phrasedVerdictSchema(), start + bounds.call);
    if (!content) co_return std::nullopt;
    auto json = parseJson(*content);
    if (!json) co_return std::nullopt;
    auto answer = phrasedVerdictFromJson(*json);
    if (!answer) co_return std::nullopt;
    co_return LLMVerdictLayer::validate(*answer, request.status, request.candidates, request.totals,
                                        request.maxFeatured, secondsSince1970());
}

}  // namespace

LLMPhraser::LLMPhraser(asio::io_context& io, LocalModelSettings settings, PhrasingBounds bounds)
    : io_(io), client_(std::move(settings)), bounds_(bounds) {}

void LLMPhraser::phrase(PhrasingRequest request, PhrasingDone done) {
    // Its own strand: the exchange and the cut at its deadline never run at once.
    asio::co_spawn(asio::make_strand(io_), phraseOnce(client_, std::move(request), bounds_),
                   [done = std::move(done)](std::exception_ptr failure, std::optional<Verdict> verdict) {
                       done(failure ? std::nullopt : std::move(verdict));
                   });
}

bool LLMPhraser::modelAvailable(const LocalModelSettings& settings, PhrasingBounds bounds) {
    asio::io_context io;
    ModelClient client(settings);
    bool available = false;
    asio::co_spawn(io, client.availableModel(Clock::now() + bounds.availability),
                   [&available](std::exception_ptr failure, std::optional<std::string> model) {
                       available = !failure && model.has_value();
                   });
    io.run();
    return available;
}

}  // namespace corvane
