// The alert engine: raises a rail of alert lines from the board's visible
// sessions by fixed rules (blocked long, blocked critical, stuck, idle long,
// stopped on an API error, retrying API errors for 2 minutes) and a
// tool-error burst watch. Each rule fires once per episode: nothing more
// while its condition holds for that session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/board/board.h"
#include "core/records/alert.h"

namespace corvane {

class AlertEngine {
public:
    // A change of a session's tool-error counter.
    struct ErrorSample {
        double at = 0;            // seconds since 1970
        std::int64_t errors = 0;  // the counter after the change
    };

    static constexpr std::size_t kCap = 50;             // alerts kept on the rail
    static constexpr std::size_t kErrorHistory = 10;    // counter changes kept per session

    AlertEngine() = default;
    AlertEngine(const AlertEngine&) = delete;
    AlertEngine& operator=(const AlertEngine&) = delete;
    AlertEngine(AlertEngine&&) = default;
    AlertEngine& operator=(AlertEngine&&) = default;

    // Checks every visible session at `now` (seconds since 1970) and appends
    // the alerts whose episodes open now. Returns true when any was raised.
    // The thresholds are fixed minutes (2, 10, 3, 30), not the HubConfig ones.
    bool check(const Board& board, double now);
    // The same over `visible`, the board's visible sessions in their order, for
    // a caller that already holds them (copying a large board is the main cost).
    bool check(const std::vector<Session>& visible, double now);

    // The rail, oldest first, at most kCap.
    const std::vector<Alert>& alerts() const { return alerts_; }
    // Open episodes: session id -> rule name -> when it fired (seconds since
    // 1970). A session that went out of sight keeps its entries.
    const std::map<std::string, std::map<std::string, double>>& openEpisodes() const { return fired_; }
    // Every rule name an episode can have, in table order, the burst watch last.
    static std::vector<std::string> ruleNames();
    // The rail, newest first: what snapshots carry.
    std::vector<Alert> newestFirst() const;
    // The same, copied over what `out` held, keeping its storage.
    void copyNewestFirst(std::vector<Alert>& out) const;

    // Forgets the open episodes and error history of session `id`, or of
    // every session that `board` does not hold; the rail keeps its alerts.
    void forgetSession(const std::string& id);
    void forgetSessionsNotOn(const Board& board);
    // Forgets every open episode, error history and alert.
    void resetEpisodes();

private:
    // Records the session's error counter at `now`. Returns the counter's rise
    // over the changes of the last minute (0 with a single change there), or
    // none when it has not changed within the last minute.
    std::optional<std::int64_t> watchErrorBurst(const std::string& sid, std::int64_t errors, double now);

    // Session id -> rule name -> when its open episode fired.
    std::map<std::string, std::map<std::string, double>> fired_;
    // Session id -> recent error-counter changes, oldest first.
    std::map<std::string, std::vector<ErrorSample>> errHist_;
    std::vector<Alert> alerts_;
};

}  // namespace corvane
