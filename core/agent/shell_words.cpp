// Quoting and splitting of simple shell commands.
#include "core/agent/shell_words.h"

namespace corvane {
namespace {

bool isSafeBare(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Characters that make a command more than words: operators, expansions, globs, comments.
bool isSpecial(char c) { return std::string_view("$`;|&<>(){}[]*?!~#").find(c) != std::string_view::npos; }

}  // namespace

std::string shellQuoted(std::string_view word) {
    bool bare = !word.empty();
    for (char c : word) bare = bare && isSafeBare(c);
    if (bare) return std::string(word);
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::optional<std::vector<std::string>> shellWords(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (isBlank(c)) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            auto end = command.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            word.append(command.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            auto end = command.find('"', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            std::string_view inside = command.substr(i + 1, end - i - 1);
            if (inside.find_first_of("$`\\") != std::string_view::npos) return std::nullopt;
            word.append(inside);
            i = end;
        } else if (c == '\\') {
            if (i + 1 >= command.size() || command[i + 1] == '\n') return std::nullopt;
            word += command[++i];
        } else if (isSpecial(c)) {
            return std::nullopt;
        } else {
            word += c;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

}  // namespace corvane
