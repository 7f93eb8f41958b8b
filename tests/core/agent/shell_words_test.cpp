#include "core/agent/shell_words.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ShellWords, QuotedWordsReadBackAsThemselves) {
    for (std::string word : {"/usr/local/bin/corvane-hub", "/home/a b/corvane-hub", "it's", "echo 'x' | tr a b",
                             "$HOME `id` \"q\"", "", "a\\b", "tab\there", "line\nfeed"}) {
        SCOPED_TRACE(word);
        auto words = shellWords(shellQuoted(word) + " next");
        ASSERT_TRUE(words);
        EXPECT_EQ(*words, (std::vector<std::string>{word, "next"}));
    }
    EXPECT_EQ(shellQuoted("/usr/bin/corvane-hub"), "/usr/bin/corvane-hub");
    EXPECT_EQ(shellQuoted("it's"), "'it'\\''s'");
}

TEST(ShellWords, SplitsSimpleCommandsAndRefusesTheRest) {
    struct Case {
        const char* command;
        std::optional<std::vector<std::string>> words;
    } cases[] = {
        {"corvane-hub hook", std::vector<std::string>{"corvane-hub", "hook"}},
        {"  a   \"b c\"  d\\ e ", std::vector<std::string>{"a", "b c", "d e"}},
        {"a 'unclosed", std::nullopt},
        {"a \"$HOME\"", std::nullopt},
        {"a | b", std::nullopt},
        {"a; b", std::nullopt},
        {"a $(b)", std::nullopt},
        {"", std::vector<std::string>{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(shellWords(c.command), c.words);
    }
}

}  // namespace
}  // namespace corvane
