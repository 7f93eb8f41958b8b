// Holding prompts and finishing their hooks.
#include "corvane_hub/hub/prompt_holds.h"

#include <utility>

#include "corvane_hub/store/secret_digits.h"

namespace corvane {
namespace {

// 128 bits: an id and a capability are past guessing, also over years.
constexpr std::size_t kPromptIDDigits = 32;

}  // namespace

std::string PromptHolds::hold(HeldPrompt prompt, Finish finish) {
    prompt.id = randomHexDigits(kPromptIDDigits);
    const std::string id = prompt.id;
    waiting_[id] = Waiting{.finish = std::move(finish), .shown = compactJson(corvane::toJson(prompt))};
    finished(prompts_.hold(std::move(prompt)));
    return id;
}

std::optional<HeldPrompt> PromptHolds::answer(const std::string& id, const PromptAnswer& answer) {
    auto prompt = prompts_.take(id);
    if (!prompt) return std::nullopt;
    finish(id, PromptEnd{.kind = PromptEndKind::answered, .answer = answer});
    return prompt;
}

std::vector<EndedPrompt> PromptHolds::endBy(const HookEvent& event) { return finished(prompts_.endedBy(event)); }
std::vector<EndedPrompt> PromptHolds::endBy(const AgentEvent& event) { return finished(prompts_.endedBy(event)); }
std::vector<EndedPrompt> PromptHolds::expireAt(double now) { return finished(prompts_.expiredAt(now)); }
std::vector<EndedPrompt> PromptHolds::releaseAll() { return finished(prompts_.releaseAll()); }

std::optional<std::string> PromptHolds::capability(const std::string& id, PromptChoice choice) {
    if (!prompts_.find(id)) return std::nullopt;
    std::string address = randomHexDigits(kPromptIDDigits);
    capabilities_[address] = Redeemed{.promptID = id, .choice = choice};
    return address;
}

std::optional<PromptHolds::Redeemed> PromptHolds::redeem(const std::string& capability) {
    auto found = capabilities_.find(capability);
    if (found == capabilities_.end()) return std::nullopt;
    Redeemed redeemed = found->second;
    capabilities_.erase(found);
    if (!prompts_.find(redeemed.promptID)) return std::nullopt;
    return redeemed;
}

std::string PromptHolds::toJsonText() const {
    std::string text = "[";
    for (const HeldPrompt* prompt : prompts_.inOrder()) {
        auto found = waiting_.find(prompt->id);
        if (found == waiting_.end()) continue;
        if (text.size() > 1) text += ',';
        text += found->second.shown;
    }
    return text + "]";
}

std::vector<EndedPrompt> PromptHolds::finished(std::vector<EndedPrompt> ended) {
    for (const EndedPrompt& one : ended) finish(one.prompt.id, PromptEnd{.kind = one.kind});
    return ended;
}

void PromptHolds::finish(const std::string& id, const PromptEnd& end) {
    // A prompt's addresses are spent with it.
    std::erase_if(capabilities_, [&id](const auto& entry) { return entry.second.promptID == id; });
    auto found = waiting_.find(id);
    if (found == waiting_.end()) return;
    Finish finishing = std::move(found->second.finish);
    waiting_.erase(found);
    if (finishing) finishing(end);
}

}  // namespace corvane
