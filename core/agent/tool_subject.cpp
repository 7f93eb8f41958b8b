// The subject keys of the agent's tools.
#include "core/agent/tool_subject.h"

#include <algorithm>
#include <array>

#include "core/secrets/secret_text.h"

namespace corvane {
namespace {

using namespace std::string_view_literals;

constexpr std::array kFileTools = {"Read"sv, "Write"sv, "Edit"sv, "MultiEdit"sv, "NotebookEdit"sv};

// For tools the hub does not know: keys that name what a call does, the most
// telling first.
constexpr std::array kTellingKeys = {"query"sv, "sql"sv,     "title"sv,   "name"sv,       "path"sv,
                                     "file_path"sv, "url"sv, "uri"sv,     "command"sv,    "pattern"sv,
                                     "subject"sv, "repo"sv,  "repository"sv, "channel"sv, "description"sv};
// A key ending in one of these words tells too ("repo_name", "pageUrl").
constexpr std::array kTellingEndings = {"query"sv, "sql"sv, "title"sv, "name"sv, "path"sv, "url"sv, "uri"sv};

bool isNonEmptyText(const Json& input, std::string_view key) {
    auto value = input.find(key);
    if (value == input.end() || !value->is_string()) return false;
    const auto& text = value->get_ref<const std::string&>();
    return text.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

bool endsInWord(std::string_view key, std::string_view word) {
    if (key.size() <= word.size()) return false;
    std::string_view end = key.substr(key.size() - word.size());
    char before = key[key.size() - word.size() - 1];
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    bool sameWord = std::equal(end.begin(), end.end(), word.begin(), [&](char a, char b) { return lower(a) == b; });
    // "repo_name", "repo-name", or "repoName" (the word starts upper case).
    bool boundary = before == '_' || before == '-' || (end.front() >= 'A' && end.front() <= 'Z');
    return sameWord && boundary;
}

bool tellingEnding(std::string_view key) {
    return std::any_of(kTellingEndings.begin(), kTellingEndings.end(),
                       [&](std::string_view word) { return endsInWord(key, word); });
}

std::vector<std::string> chosenSubjectKey(const Json& input) {
    if (!input.is_object()) return {};
    for (std::string_view key : kTellingKeys) {
        if (isNonEmptyText(input, key)) return {std::string(key)};
    }
    for (const auto& [key, value] : input.items()) {
        if (tellingEnding(key) && !nameSaysSecret(key) && isNonEmptyText(input, key)) return {key};
    }
    return {};
}

}  // namespace

std::vector<std::string> toolSubjectKeys(std::string_view tool, const Json& input) {
    if (tool == "Bash") return {"command", "description"};
    if (std::find(kFileTools.begin(), kFileTools.end(), tool) != kFileTools.end()) return {"file_path", "notebook_path"};
    if (tool == "Grep" || tool == "Glob") return {"pattern", "path"};
    if (tool == "WebFetch") return {"url"};
    if (tool == "WebSearch") return {"query"};
    if (tool == "Task" || tool == "Agent") return {"description", "subagent_type"};
    return chosenSubjectKey(input);
}

bool isPathSubject(std::string_view key) { return key == "file_path" || key == "notebook_path"; }

}  // namespace corvane
