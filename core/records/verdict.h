// The verdict: the headline, optional subhead and featured items a person
// reads from across the room, and who worded it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/overall_status.h"
#include "core/text/json_values.h"

namespace corvane {

struct Verdict {
    struct Featured {
        std::string id;       // the candidate's id
        std::string caption;  // one line
        OverallStatus severity = OverallStatus::healthy;

        bool operator==(const Featured&) const = default;
    };

    // `template_` is written "template" (the plain word is a C++ keyword).
    enum class Source { template_, llm };

    OverallStatus overallStatus = OverallStatus::healthy;
    std::string headline;
    std::optional<std::string> subhead;
    std::vector<Featured> featured;  // most important first
    std::int64_t nominalCount = 0;   // sessions that need nothing
    Source source = Source::template_;
    double generatedAt = 0;          // seconds since 1970

    bool operator==(const Verdict&) const = default;
};

std::string_view toText(Verdict::Source source);
std::optional<Verdict::Source> verdictSourceFromText(std::string_view text);

// "subhead" is left out when absent; every other key is always written.
Json toJson(const Verdict::Featured& featured);
Json toJson(const Verdict& verdict);
// Strict: every key but "subhead" is required.
std::optional<Verdict::Featured> featuredFromJson(const Json& json);
std::optional<Verdict> verdictFromJson(const Json& json);

}  // namespace corvane
