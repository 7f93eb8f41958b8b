// JSON form of a candidate.
#include "core/records/candidate.h"

namespace corvane {
namespace {

std::optional<std::vector<std::string>> readTexts(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const auto& entry : value) {
        auto text = readText(entry);
        if (!text) return std::nullopt;
        texts.push_back(std::move(*text));
    }
    return texts;
}

}  // namespace

std::string_view toText(Candidate::Reason reason) {
    switch (reason) {
        case Candidate::Reason::blocked: return "blocked";
        case Candidate::Reason::failing: return "failing";
        case Candidate::Reason::stuck: return "stuck";
        case Candidate::Reason::quota: return "quota";
        case Candidate::Reason::feedStale: return "feedStale";
        case Candidate::Reason::stopped: return "stopped";
    }
    return "blocked";
}

std::optional<Candidate::Reason> candidateReasonFromText(std::string_view text) {
    using Reason = Candidate::Reason;
    for (auto reason : {Reason::blocked, Reason::failing, Reason::stuck, Reason::quota, Reason::feedStale, Reason::stopped}) {
        if (toText(reason) == text) return reason;
    }
    return std::nullopt;
}

Json toJson(const Candidate& c) {
    return Json{{"id", c.id},
                {"label", c.label},
                {"reason", toText(c.reason)},
                {"severity", toText(c.severity)},
                {"facts", c.facts}};
}

std::optional<Candidate> candidateFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto readReason = [](const Json& v) {
        return v.is_string() ? candidateReasonFromText(v.get_ref<const std::string&>()) : std::nullopt;
    };
    auto readSeverity = [](const Json& v) {
        return v.is_string() ? overallStatusFromText(v.get_ref<const std::string&>()) : std::nullopt;
    };
    Candidate c;
    bool ok = readRequiredMember(json, "id", c.id, readText) &&
              readRequiredMember(json, "label", c.label, readText) &&
              readRequiredMember(json, "reason", c.reason, readReason) &&
              readRequiredMember(json, "severity", c.severity, readSeverity) &&
              readRequiredMember(json, "facts", c.facts, readTexts);
    if (!ok) return std::nullopt;
    return c;
}

}  // namespace corvane
