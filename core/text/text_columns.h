// Rows of cells as aligned columns, for the verbs' tables: each column as wide
// as its widest cell, counted in characters, so a folder named in another
// script keeps its column in line.
#pragma once

#include <string>
#include <vector>

namespace corvane {

enum class ColumnAlign { left, right };

// One line per row, its cells two spaces apart, each padded to its column's
// width on the side `align` gives (left for a column it does not name). No
// line ends in blanks.
std::string alignedColumns(const std::vector<std::vector<std::string>>& rows, const std::vector<ColumnAlign>& align);

}  // namespace corvane
