// Shell quoting for the commands written into an agent's settings, and the
// reverse, so those commands can be recognised and taken apart again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// `word` as one shell word: bare when it holds only characters no shell
// treats specially, else in single quotes (a quote inside written '\'').
std::string shellQuoted(std::string_view word);

// The words of a simple command: bare words, single-quoted parts, backslash
// escapes, and double-quoted parts without expansions. None for anything a
// shell would expand or treat as an operator ($, `, ;, |, &, <, >, ( ...).
std::optional<std::vector<std::string>> shellWords(std::string_view command);

}  // namespace corvane
