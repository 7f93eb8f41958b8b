// Every byte is looked at whatever the earlier ones were: no early exit.
#include "core/text/token_compare.h"

#include <cstddef>

namespace corvane {

bool tokenMatches(std::string_view given, std::string_view token) {
    unsigned difference = given.size() == token.size() ? 0u : 1u;
    for (std::size_t i = 0; i < token.size(); ++i) {
        unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= a ^ static_cast<unsigned char>(token[i]);
    }
    return difference == 0;
}

}  // namespace corvane
