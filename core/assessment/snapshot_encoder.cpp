// Assembling a snapshot's text from kept and fresh pieces. The keys of every
// object are written in sorted order, as the JSON library writes them.
#include "core/assessment/snapshot_encoder.h"

namespace corvane {
namespace {

void appendPiece(std::string& out, const std::string& key, const std::string& text) {
    out += '"';
    out += key;
    out += "\":";
    out += text;
}

}  // namespace

SnapshotEncoder::Piece SnapshotEncoder::encodePiece(const Json& json) {
    return Piece{compactJson(json), allNumbersFinite(json)};
}

std::optional<std::string> SnapshotEncoder::encode(const Snapshot& s) {
    bool finite = true;
    auto fresh = [&finite](const Json& json) {
        Piece piece = encodePiece(json);
        finite = finite && piece.finite;
        return std::move(piece.text);
    };

    std::string out;
    out.reserve(history_ ? history_->piece.text.size() + 16384 : 16384);
    // "alerts" < "display" < "paused" < "quota" < "sessions" < "totals" < "type" < "v" < "verdict"
    const Piece& alerts = alertsPiece(s.alerts);
    finite = finite && alerts.finite;
    out += '{';
    appendPiece(out, "alerts", alerts.text);
    if (s.display) {
        out += ',';
        appendPiece(out, "display", fresh(toJson(*s.display)));
    }
    if (s.paused) {
        out += ',';
        appendPiece(out, "paused", *s.paused ? "true" : "false");
    }
    if (s.quota) {
        out += ",\"quota\":";
        appendQuota(*s.quota, out, finite);
    }
    out += ",\"sessions\":";
    appendSessions(s.sessions, out, finite);
    out += ',';
    appendPiece(out, "totals", fresh(toJson(s.totals)));
    out += ',';
    appendPiece(out, "type", fresh(Json(s.type)));
    out += ',';
    appendPiece(out, "v", fresh(Json(s.v)));
    if (s.verdict) {
        out += ',';
        appendPiece(out, "verdict", fresh(toJson(*s.verdict)));
    }
    out += '}';
    if (!finite) return std::nullopt;
    return out;
}

void SnapshotEncoder::appendSessions(const std::vector<Session>& sessions, std::string& out, bool& finite) {
    std::unordered_map<std::string, KeptSession> kept;
    kept.reserve(sessions.size());
    sessionsReused_ = 0;
    out += '[';
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const Session& session = sessions[i];
        if (i > 0) out += ',';
        auto node = sessions_.extract(session.id);
        if (!node.empty() && node.mapped().session == session) {
            ++sessionsReused_;
            out += node.mapped().piece.text;
            finite = finite && node.mapped().piece.finite;
            kept.insert(std::move(node));
            continue;
        }
        Piece piece = encodePiece(toJson(session));
        out += piece.text;
        finite = finite && piece.finite;
        kept.insert_or_assign(session.id, KeptSession{session, std::move(piece)});
    }
    out += ']';
    sessions_ = std::move(kept);
}

const SnapshotEncoder::Piece& SnapshotEncoder::alertsPiece(const std::vector<Alert>& alerts) {
    if (!alerts_ || alerts_->alerts != alerts) {
        Json list = Json::array();
        for (const auto& alert : alerts) list.push_back(toJson(alert));
        alerts_ = KeptAlerts{alerts, encodePiece(list)};
    }
    return alerts_->piece;
}

const SnapshotEncoder::Piece& SnapshotEncoder::historyPiece(const QuotaHistory& rows) {
    // Snapshots share the rows of the quota they came from, so this is seldom more than a pointer test.
    if (!history_ || history_->rows != rows) history_ = KeptHistory{rows, encodePiece(quotaHistoryJson(rows))};
    return history_->piece;
}

void SnapshotEncoder::appendQuota(const Quota& quota, std::string& out, bool& finite) {
    // "at" < "five_hour" < "hist" < "seven_day"; the windows carry a fresh trend each time.
    auto appendWindow = [&](const char* key, const std::optional<QuotaWindow>& window) {
        if (!window) return;
        Piece piece = encodePiece(toJson(*window));
        finite = finite && piece.finite;
        out += ',';
        appendPiece(out, key, piece.text);
    };
    Piece at = encodePiece(Json(quota.at));
    const Piece& hist = historyPiece(quota.hist);
    finite = finite && at.finite && hist.finite;
    out += '{';
    appendPiece(out, "at", at.text);
    appendWindow("five_hour", quota.fiveHour);
    out += ',';
    appendPiece(out, "hist", hist.text);
    appendWindow("seven_day", quota.sevenDay);
    out += '}';
}

}  // namespace corvane
