// Aligned columns by characters.
#include "core/text/text_columns.h"

#include <algorithm>
#include <cstddef>

#include "core/text/unicode_text.h"

namespace corvane {
namespace {

std::string padded(const std::string& cell, std::size_t width, ColumnAlign align) {
    const std::size_t shown = characterCount(cell);
    if (shown >= width) return cell;
    const std::string blanks(width - shown, ' ');
    return align == ColumnAlign::right ? blanks + cell : cell + blanks;
}

}  // namespace

std::string alignedColumns(const std::vector<std::vector<std::string>>& rows, const std::vector<ColumnAlign>& align) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], characterCount(row[i]));
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) line += "  ";
            line += padded(row[i], widths[i], i < align.size() ? align[i] : ColumnAlign::left);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

}  // namespace corvane
