// The prompts held open at once, by id: what ends them and when the next one
// falls due. Bounded: past kMostHeldPrompts the oldest ends (released), so a
// flood of prompts cannot grow the hub without limit.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/prompts/held_prompt.h"

namespace corvane {

inline constexpr std::size_t kMostHeldPrompts = 4096;

// A prompt that ended, and how.
struct EndedPrompt {
    HeldPrompt prompt;
    PromptEndKind kind = PromptEndKind::released;
};

class HeldPrompts {
public:
    // Holds `prompt` (its id set, not yet held); the prompts that gave way to it.
    std::vector<EndedPrompt> hold(HeldPrompt prompt);
    const HeldPrompt* find(const std::string& id) const;
    // Takes `id` out; none when it is not held (ended, or never was).
    std::optional<HeldPrompt> take(const std::string& id);
    // Takes out the prompts the hook event ends.
    std::vector<EndedPrompt> endedBy(const HookEvent& event);
    // Takes out the prompts the agent's event decided.
    std::vector<EndedPrompt> endedBy(const AgentEvent& event);
    // Takes out the prompts whose time is up at `now`.
    std::vector<EndedPrompt> expiredAt(double now);
    // Takes out every prompt.
    std::vector<EndedPrompt> releaseAll();
    // When the next one expires; none while nothing is held.
    std::optional<double> nextExpiry() const;

    std::size_t size() const { return prompts_.size(); }
    bool empty() const { return prompts_.empty(); }
    // Oldest first.
    std::vector<const HeldPrompt*> inOrder() const;

private:
    template <class Ends>
    std::vector<EndedPrompt> takeWhere(Ends ends);

    std::map<std::string, HeldPrompt> prompts_;
    std::map<std::pair<double, std::string>, std::string> byExpiry_;  // (expiry, id) → id
};

}  // namespace corvane
