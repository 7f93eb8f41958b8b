// A failure that keeps happening is worth one log line, not one per attempt:
// the streak remembers what it last said and stays quiet until the reason
// changes or a success ends it.
#pragma once

#include <optional>
#include <string>

namespace corvane {

class FailureStreak {
public:
    // True when this failure deserves a line: the first of a streak, or one
    // for another reason than the last.
    bool failed(const std::string& reason) {
        if (reason_ == reason) return false;
        reason_ = reason;
        return true;
    }
    // True when this success ends a streak (worth a line saying so).
    bool succeeded() {
        bool ended = reason_.has_value();
        reason_.reset();
        return ended;
    }
    bool failing() const { return reason_.has_value(); }

private:
    std::optional<std::string> reason_;
};

}  // namespace corvane
