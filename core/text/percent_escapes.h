// Percent-escapes (%XX) in request targets, decoded two ways: strictly, for a
// part that must be read whole or not at all, and as forms send a query.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// `text` with its %XX escapes decoded ("+" stays); none for a broken escape.
std::optional<std::string> percentDecoded(std::string_view text);

// `text` decoded as a form's query names and values are: "+" is a space, and
// a "%" that starts no escape stays as it is.
std::string queryDecoded(std::string_view text);

}  // namespace corvane
