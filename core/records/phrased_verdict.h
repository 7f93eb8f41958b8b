// The answer a language model fills when it phrases a verdict: two records,
// their strict JSON decoding, and the JSON schema (with the descriptions the
// model reads) that asks for them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text/json_values.h"

namespace corvane {

struct FeaturedItem {
    std::string id;       // meant to be a candidate id, as given
    std::string caption;  // the model's caption; checked before it is shown

    bool operator==(const FeaturedItem&) const = default;
};

// Nothing in here is trusted: the layer validates every field before use.
struct PhrasedVerdict {
    std::string overallStatus;           // meant to echo "healthy", "watch" or "alert"
    std::string headline;
    std::optional<std::string> subhead;  // the model may leave it out
    std::vector<FeaturedItem> featured;  // most important first

    bool operator==(const PhrasedVerdict&) const = default;
};

// The descriptions given to the model, word for word.
struct PhrasedVerdictDescriptions {
    static constexpr std::string_view verdict = "A calm one-glance status verdict for a wall display";
    static constexpr std::string_view overallStatus = "Echo the given overall status exactly: healthy, watch, or alert";
    static constexpr std::string_view headline =
        "One calm headline, max 90 characters, plain language, no numbers that were not in the input facts";
    static constexpr std::string_view subhead = "Optional one-line context, max 120 characters";
    static constexpr std::string_view featured =
        "Items to feature, 0 to 3, chosen ONLY from the provided candidate ids, most important first";
    static constexpr std::string_view item = "One featured item with a plain-language caption";
    static constexpr std::string_view itemId = "A candidate id, exactly as given in the input";
    static constexpr std::string_view itemCaption =
        "What this item means, readable from across a room, max 70 characters. Translate raw shell commands into "
        "their intent (e.g. 'wants to commit the label fix'). Keep durations exactly as given. No numbers that were "
        "not in this item's facts.";
};

// Strict: "overallStatus", "headline" and "featured" (an array of objects with
// text "id" and "caption") are required with their types; "subhead" may be
// absent or null. Other keys are ignored. None for anything else.
std::optional<PhrasedVerdict> phrasedVerdictFromJson(const Json& json);

// JSON Schema of `PhrasedVerdict`: field names, types and descriptions, with
// only "subhead" optional and no other keys, in the records' field order (so the model writes
// the status first). It declares no allowed values, counts or lengths: the
// limits in the descriptions are enforced by validation alone.
nlohmann::ordered_json phrasedVerdictSchema();

}  // namespace corvane
