// The board's demo replacements: a scenario's sessions and fail streaks swapped
// in, leaving the rest of the bookkeeping and the thresholds as they were.
#include "core/board/board.h"

namespace corvane {

void Board::replaceForDemo(const Board& other) {
    if (&other == this) return;  // clearing first would otherwise lose every session
    sessions_.clear();
    failStreaks_.clear();
    ages_.clear();
    noted_.clear();
    for (const auto& [id, session] : other.sessions_) {
        sessions_[id] = session;
        noteAge(id, session);
    }
    failStreaks_ = other.failStreaks_;
    orderChanged();
}

void Board::removeAllForDemo() {
    sessions_.clear();
    ages_.clear();
    noted_.clear();
    failStreaks_.clear();
    orderChanged();
}

}  // namespace corvane
