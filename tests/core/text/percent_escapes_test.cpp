// The two decoders agree on whole escapes and part on "+" and broken ones.
#include "core/text/percent_escapes.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(PercentEscapes, StrictDecodingRefusesWhatAQueryKeeps) {
    EXPECT_EQ(percentDecoded("a%20b%2Fc%41"), "a b/cA");
    EXPECT_EQ(queryDecoded("a%20b%2Fc%41"), "a b/cA");
    EXPECT_EQ(percentDecoded("+01:00"), "+01:00");
    EXPECT_EQ(queryDecoded("a+b"), "a b");
    for (const char* broken : {"a%2", "a%", "%zz", "%%41"}) {
        SCOPED_TRACE(broken);
        EXPECT_EQ(percentDecoded(broken), std::nullopt);
    }
    EXPECT_EQ(queryDecoded("a%2"), "a%2");
    EXPECT_EQ(queryDecoded("%zz%%41"), "%zz%A");
}

}  // namespace
}  // namespace corvane
