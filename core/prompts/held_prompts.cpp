// The held prompts' registry.
#include "core/prompts/held_prompts.h"

#include <algorithm>

namespace corvane {

std::vector<EndedPrompt> HeldPrompts::hold(HeldPrompt prompt) {
    std::vector<EndedPrompt> gaveWay;
    while (prompts_.size() >= kMostHeldPrompts) {
        auto oldest = std::min_element(prompts_.begin(), prompts_.end(), [](const auto& a, const auto& b) {
            return a.second.heldAt < b.second.heldAt;
        });
        if (auto taken = take(oldest->first)) gaveWay.push_back({std::move(*taken), PromptEndKind::released});
    }
    byExpiry_.emplace(std::make_pair(prompt.expiresAt, prompt.id), prompt.id);
    std::string id = prompt.id;
    prompts_.insert_or_assign(std::move(id), std::move(prompt));
    return gaveWay;
}

const HeldPrompt* HeldPrompts::find(const std::string& id) const {
    auto found = prompts_.find(id);
    return found == prompts_.end() ? nullptr : &found->second;
}

std::optional<HeldPrompt> HeldPrompts::take(const std::string& id) {
    auto found = prompts_.find(id);
    if (found == prompts_.end()) return std::nullopt;
    HeldPrompt prompt = std::move(found->second);
    prompts_.erase(found);
    byExpiry_.erase({prompt.expiresAt, prompt.id});
    return prompt;
}

template <class Ends>
std::vector<EndedPrompt> HeldPrompts::takeWhere(Ends ends) {
    std::vector<std::pair<std::string, PromptEndKind>> ending;
    for (const auto& [id, prompt] : prompts_) {
        if (auto kind = ends(prompt)) ending.emplace_back(id, *kind);
    }
    std::vector<EndedPrompt> ended;
    for (auto& [id, kind] : ending) {
        if (auto taken = take(id)) ended.push_back({std::move(*taken), kind});
    }
    return ended;
}

std::vector<EndedPrompt> HeldPrompts::endedBy(const HookEvent& event) {
    if (prompts_.empty()) return {};
    return takeWhere([&](const HeldPrompt& prompt) { return endTold(prompt, event); });
}

std::vector<EndedPrompt> HeldPrompts::endedBy(const AgentEvent& event) {
    if (prompts_.empty()) return {};
    return takeWhere([&](const HeldPrompt& prompt) -> std::optional<PromptEndKind> {
        if (!decisionTold(prompt, event)) return std::nullopt;
        return PromptEndKind::answeredLocally;
    });
}

std::vector<EndedPrompt> HeldPrompts::expiredAt(double now) {
    std::vector<EndedPrompt> ended;
    while (!byExpiry_.empty() && byExpiry_.begin()->first.first <= now) {
        std::string id = byExpiry_.begin()->second;
        if (auto taken = take(id)) ended.push_back({std::move(*taken), PromptEndKind::expired});
    }
    return ended;
}

std::vector<EndedPrompt> HeldPrompts::releaseAll() {
    return takeWhere([](const HeldPrompt&) -> std::optional<PromptEndKind> { return PromptEndKind::released; });
}

std::optional<double> HeldPrompts::nextExpiry() const {
    if (byExpiry_.empty()) return std::nullopt;
    return byExpiry_.begin()->first.first;
}

std::vector<const HeldPrompt*> HeldPrompts::inOrder() const {
    std::vector<const HeldPrompt*> list;
    list.reserve(prompts_.size());
    for (const auto& [id, prompt] : prompts_) list.push_back(&prompt);
    std::sort(list.begin(), list.end(), [](const HeldPrompt* a, const HeldPrompt* b) {
        return a->heldAt != b->heldAt ? a->heldAt < b->heldAt : a->id < b->id;
    });
    return list;
}

}  // namespace corvane
