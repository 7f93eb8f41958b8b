#include "core/text/token_compare.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(TokenCompare, TokenMustMatchExactly) {
    EXPECT_TRUE(tokenMatches("abc123", "abc123"));
    for (const char* wrong : {"", "abc12", "abc1234", "ABC123", "abc124", " abc123"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(tokenMatches(wrong, "abc123"));
    }
}

}  // namespace
}  // namespace corvane
