// The prompts the hub holds for the hooks that wait on them: each with its
// unguessable id, its expiry and the hook's reply to finish. Every end
// finishes its hook exactly once, and only a person's answer carries a
// decision. No thread or timer per prompt: the hub state asks one alarm for
// the earliest expiry. Lives on the hub's strand, as the hub state does.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/prompts/held_prompts.h"

namespace corvane {

class PromptHolds {
public:
    // Finishes the waiting hook's request with how its prompt ended.
    using Finish = std::function<void(const PromptEnd&)>;

    // Holds `prompt` until `prompt.expiresAt`, under a fresh id; returns it.
    // A prompt that had to give way for it is finished at once.
    std::string hold(HeldPrompt prompt, Finish finish);
    const HeldPrompt* find(const std::string& id) const { return prompts_.find(id); }
    // Ends `id` with a person's answer; the prompt as it was, none when it
    // was not held (ended already, or never was).
    std::optional<HeldPrompt> answer(const std::string& id, const PromptAnswer& answer);
    // Ends what the event tells was answered elsewhere, or whose session
    // ended; those prompts.
    std::vector<EndedPrompt> endBy(const HookEvent& event);
    std::vector<EndedPrompt> endBy(const AgentEvent& event);
    std::vector<EndedPrompt> expireAt(double now);
    // Lets every waiting hook go with no decision (the hub stops).
    std::vector<EndedPrompt> releaseAll();

    // A one-time address for `choice` on prompt `id` (a push's action
    // button); none when the prompt is not held. Each prompt's addresses
    // go with it.
    std::optional<std::string> capability(const std::string& id, PromptChoice choice);
    // What a capability stands for while its prompt waits; it is spent by
    // being redeemed.
    struct Redeemed {
        std::string promptID;
        PromptChoice choice = PromptChoice::deny;
    };
    std::optional<Redeemed> redeem(const std::string& capability);

    std::optional<double> nextExpiry() const { return prompts_.nextExpiry(); }
    std::vector<const HeldPrompt*> inOrder() const { return prompts_.inOrder(); }
    std::size_t size() const { return prompts_.size(); }
    // The prompts as screens get them, oldest first, as JSON text. Each is
    // written once, when held: a frame goes out after every change, and
    // building the whole list anew each time made a tree of every prompt.
    std::string toJsonText() const;

private:
    std::vector<EndedPrompt> finished(std::vector<EndedPrompt> ended);
    void finish(const std::string& id, const PromptEnd& end);

    struct Waiting {
        Finish finish;
        std::string shown;  // the prompt's JSON for screens
    };

    HeldPrompts prompts_;
    std::map<std::string, Waiting> waiting_;
    std::map<std::string, Redeemed> capabilities_;
};

}  // namespace corvane
