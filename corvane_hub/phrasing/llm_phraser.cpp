// One phrasing: availability, one chat completion, strict decoding, validation.
#include "corvane_hub/phrasing/llm_phraser.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "core/assessment/llm_verdict_layer.h"
#include "core/records/phrased_verdict.h"
#include "core/text/json_values.h"
#include "corvane_hub/base/wall_clock.h"
#include "corvane_hub/net/http_url.h"

namespace corvane {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using Clock = std::chrono::steady_clock;

awaitable<PhrasingOutcome> phraseOnce(ModelClient& client, PhrasingRequest request, PhrasingBounds bounds,
                                      std::string unavailable) {
    auto fail = [](std::string why) { return PhrasingOutcome{std::nullopt, std::move(why)}; };
    const auto start = Clock::now();
    auto model = co_await client.availableModel(start + bounds.availability);
    if (!model) co_return fail(std::move(unavailable));

    const std::string prompt =
        LLMVerdictLayer::prompt(request.status, request.candidates, request.totals, request.maxFeatured);
    auto content = co_await client.complete(*model, LLMVerdictLayer::instructions, prompt, "PhrasedVerdict",
                                            phrasedVerdictSchema(), start + bounds.call);
    if (!content) co_return fail("the call to model " + *model + " failed or timed out");
    auto json = parseJson(*content);
    if (!json) co_return fail("model " + *model + " answered with something that is not JSON");
    auto answer = phrasedVerdictFromJson(*json);
    if (!answer) co_return fail("model " + *model + " answered in another shape than the verdict's");
    auto checked = LLMVerdictLayer::check(*answer, request.status, request.candidates, request.totals,
                                          request.maxFeatured, secondsSince1970());
    if (!checked.verdict) co_return fail("verdict of model " + *model + " refused: " + checked.refusal);
    co_return PhrasingOutcome{std::move(checked.verdict), ""};
}

}  // namespace

LLMPhraser::LLMPhraser(asio::io_context& io, LocalModelSettings settings, PhrasingBounds bounds)
    : io_(io), unavailable_(unavailableFailure(settings)), client_(std::move(settings)), bounds_(bounds) {}

void LLMPhraser::phrase(PhrasingRequest request, PhrasingDone done) {
    // Its own strand: the exchange and the cut at its deadline never run at once.
    asio::co_spawn(asio::make_strand(io_), phraseOnce(client_, std::move(request), bounds_, unavailable_),
                   [done = std::move(done), stopped = stopped_](std::exception_ptr failure, PhrasingOutcome outcome) {
                       if (failure) outcome = {std::nullopt, "phrasing failed unexpectedly"};
                       if (*stopped && !outcome.verdict) outcome.failure.clear();
                       done(std::move(outcome));
                   });
}

void LLMPhraser::stop() {
    *stopped_ = true;
    client_.stop();
}

std::optional<std::string> LLMPhraser::availableModel(const LocalModelSettings& settings, PhrasingBounds bounds) {
    asio::io_context io;
    ModelClient client(settings);
    std::optional<std::string> available;
    asio::co_spawn(io, client.availableModel(Clock::now() + bounds.availability),
                   [&available](std::exception_ptr failure, std::optional<std::string> model) {
                       if (!failure) available = std::move(model);
                   });
    io.run();
    return available;
}

std::string LLMPhraser::unavailableFailure(const LocalModelSettings& settings) {
    // Only a URL the client accepts is shown: one it refuses may carry user info.
    if (!HttpUrl::parse(settings.url)) return "no model: CC_LLM_URL is not an http:// or https:// URL";
    std::string failure = "no model answers at " + settings.url;
    if (!settings.model.empty()) failure += " (or it does not list " + settings.model + ")";
    return failure;
}

}  // namespace corvane
