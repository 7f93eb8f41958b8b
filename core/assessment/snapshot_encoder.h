// Encodes snapshots for the screens byte for byte as Snapshot::encoded() does,
// but keeps the text of what seldom changes between two snapshots: each
// session's object, the alert rail and the quota history. A kept text is used
// again only when the value it was made from equals the new one, so a change
// the board made (a session's fail streak, say) can never be missed; the rest
// (totals, verdict, quota windows with their fresh trend) is encoded every time.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/records/alert.h"
#include "core/quota/quota.h"
#include "core/records/session.h"
#include "core/records/snapshot.h"

namespace corvane {

class SnapshotEncoder {
public:
    // Compact JSON with sorted keys, as Snapshot::encoded(); none when a number
    // is not finite.
    std::optional<std::string> encode(const Snapshot& snapshot);

    // How many session objects the last encode took from what it kept.
    std::size_t sessionsReused() const { return sessionsReused_; }

private:
    // The text of one part of a snapshot, and whether all its numbers were finite.
    struct Piece {
        std::string text;
        bool finite = true;
    };
    struct KeptSession {
        Session session;
        Piece piece;
    };
    struct KeptAlerts {
        std::vector<Alert> alerts;
        Piece piece;
    };
    struct KeptHistory {
        QuotaHistory rows;
        Piece piece;
    };

    static Piece encodePiece(const Json& json);
    void appendSessions(const std::vector<Session>& sessions, std::string& out, bool& finite);
    const Piece& alertsPiece(const std::vector<Alert>& alerts);
    const Piece& historyPiece(const QuotaHistory& rows);
    void appendQuota(const Quota& quota, std::string& out, bool& finite);

    // Only the sessions of the last snapshot are kept, so the memory follows the board.
    std::unordered_map<std::string, KeptSession> sessions_;
    std::optional<KeptAlerts> alerts_;
    std::optional<KeptHistory> history_;
    std::size_t sessionsReused_ = 0;
};

}  // namespace corvane
