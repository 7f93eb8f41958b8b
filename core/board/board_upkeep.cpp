// Board upkeep: ageing silent sessions, forgetting long-gone ones, the
// visible list and the fleet totals.
#include <algorithm>
#include <limits>
#include <utility>

#include "core/board/board.h"
#include "core/text/iso_time.h"
#include "core/text/numbers.h"
#include "core/text/unicode_text.h"

namespace corvane {

void Board::noteAge(const std::string& id, const Session& session) {
    ages_.note(id, session.state == SessionState::gone,
               session.updated ? parseIsoTime(*session.updated) : std::nullopt);
}

std::vector<std::string> Board::sweepStale(double now) {
    // Unreadable times are never aged.
    std::vector<std::string> changed =
        ages_.due(false, [&](double updatedAt) { return config_.hideAfter <= now - updatedAt; });
    const auto minutes = truncClampToInt64(config_.hideAfter / 60);
    for (const std::string& id : changed) {
        Session& session = sessions_.at(id);
        session.state = SessionState::gone;
        session.note = "no telemetry for " + std::to_string(minutes) + " min";
        noteAge(id, session);
    }
    std::sort(changed.begin(), changed.end());
    return changed;
}

void Board::forget(const std::string& id) {
    failStreaks_.erase(id);
    otelTotals_.erase(id);
    otelBurnPrev_.erase(id);
    hookTokensAt_.erase(id);
    baseCwd_.erase(id);
    trails_.erase(id);
    ages_.erase(id);
    // Last: `id` may be the key of the very entry erased here.
    if (auto it = sessions_.find(id); it != sessions_.end()) {
        if (forgotten_.ids.size() >= limits_.maxSessions) {
            forgotten_.ids.clear();
            forgotten_.tooMany = true;
        }
        if (!forgotten_.tooMany) forgotten_.ids.push_back(id);
        sessions_.erase(it);
        ++forgottenCount_;
    }
}

Board::Forgotten Board::takeForgotten() { return std::exchange(forgotten_, Forgotten{}); }

std::size_t Board::forgetLongGone(double now) {
    // Unreadable times are never forgotten.
    std::vector<std::string> longGone =
        ages_.due(true, [&](double updatedAt) { return limits_.forgetGoneAfter <= now - updatedAt; });
    for (const auto& id : longGone) forget(id);
    return longGone.size();
}

void Board::makeRoomForOneMore() {
    // Gone sessions go first; within a group, the one silent longest. An
    // unreadable time counts as the oldest.
    if (const std::string* victim = ages_.oldest()) forget(std::string(*victim));
}

std::vector<Session> Board::visibleSessions() const {
    std::vector<Session> visible;
    copyVisibleSessions(visible);
    return visible;
}

void Board::copyVisibleSessions(std::vector<Session>& out) const {
    // Sorted as references first, so the sort moves small entries and each
    // session is copied once, into its place.
    struct Entry {
        const std::string* id;  // the board's key, which the fail streaks go by
        const Session* session;
        std::string sortLabel;  // NFC form, normalised once rather than per comparison
    };
    std::vector<Entry> entries;
    entries.reserve(sessions_.size());
    for (const auto& [id, session] : sessions_) {
        if (session.state != SessionState::gone) entries.push_back({&id, &session, nfc(session.label)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        bool aBlocked = a.session->state == SessionState::blocked;
        bool bBlocked = b.session->state == SessionState::blocked;
        if (aBlocked != bBlocked) return aBlocked;
        return a.sortLabel < b.sortLabel;  // UTF-8 byte order is code point order
    });
    out.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Session& copy = out[i];
        copy = *entries[i].session;
        copy.health = health(*entries[i].id);
        copy.failStreak = copy.health ? failStreak(*entries[i].id).value_or(0) : std::optional<std::int64_t>();
    }
}

Totals Board::totals() const {
    Totals t;
    double cost = 0;
    for (const auto& [id, session] : sessions_) {
        switch (session.state) {
            case SessionState::gone: continue;
            case SessionState::working: ++t.working; break;
            case SessionState::blocked: ++t.blocked; break;
            case SessionState::idle: ++t.idle; break;
        }
        if (!session.tokens) continue;
        t.burnPerMin = saturatingAdd(t.burnPerMin, session.tokens->burnPerMin.value_or(0));
        t.sessionOut = saturatingAdd(t.sessionOut, session.tokens->sessionOut.value_or(0));
        cost = finiteSum(cost, session.tokens->costUSD.value_or(0));
    }
    t.costUSD = roundToDecimals(cost, 2);
    return t;
}

}  // namespace corvane
