// Comparing a secret someone presents with the one we hold.
#pragma once

#include <string_view>

namespace corvane {

// Exact, case-sensitive comparison in time that depends only on the token's
// length, so the answer's timing does not reveal how much of a guess was right.
bool tokenMatches(std::string_view given, std::string_view token);

}  // namespace corvane
