#include "core/text/text_columns.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(TextColumns, EachColumnAsWideAsItsWidestCellInCharacters) {
    using enum ColumnAlign;
    EXPECT_EQ(alignedColumns({{"ID", "LABEL", "TURNS"}, {"7f3c", "caf\u00e9 shop", "12"}, {"a1", "api", "3"}},
                             {left, left, right}),
              "ID    LABEL      TURNS\n"
              "7f3c  caf\u00e9 shop     12\n"
              "a1    api            3\n");
    // Rows of other lengths, a column not named (left), and no blanks at a line's end.
    EXPECT_EQ(alignedColumns({{"day", "$1.50"}, {"total"}, {"", "", "last"}}, {left, right}),
              "day    $1.50\n"
              "total\n"
              "              last\n");
    EXPECT_EQ(alignedColumns({}, {}), "");
}

}  // namespace
}  // namespace corvane
