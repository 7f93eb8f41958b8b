// A quick strict reader for JSON objects of which the caller keeps a few
// members: a hook body's top level carries transcripts' paths, file contents
// and outputs the hub drops anyway. The members it drops are checked as
// strictly as the rest but never built, and what it builds equals what
// parseJson builds for those members, value and type alike.
#pragma once

#include <optional>
#include <string_view>

#include "core/text/json_values.h"

namespace corvane {

// Whether a top-level member is built.
using KeepsMember = bool (*)(std::string_view key);

// `text` as a JSON object holding only the top-level members `keeps` names
// (null: all of them; a name given twice keeps its last value, as parseJson
// does). None when the
// text is not one this reader is sure of: not JSON, not an object, nested
// deeper than kMaxJsonDepth, or opening with a byte-order mark; parseJson then
// decides.
std::optional<Json> readObjectKeeping(std::string_view text, KeepsMember keeps);

}  // namespace corvane
