// Board upkeep: ageing silent sessions, forgetting long-gone ones, the
// visible list and the fleet totals.
#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "core/board/board.h"
#include "core/text/iso_time.h"
#include "core/text/numbers.h"
#include "core/text/unicode_text.h"

namespace corvane {
namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void Board::noteAge(const std::string& id, const Session& session) {
    ages_.note(id, session.state == SessionState::gone,
               parseIsoTimeIfAny(session.updated));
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
    if (!changed.empty()) orderChanged();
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
        orderChanged();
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
    struct Entry {
        const Session* session;
        std::int64_t failStreak;
    };
    // Every session by position; both maps go by id, so walked side by side
    // the streaks need no look-up per session.
    std::vector<Entry> entries;
    entries.reserve(sessions_.size());
    auto streak = failStreaks_.begin();
    for (const auto& [id, session] : sessions_) {
        while (streak != failStreaks_.end() && streak->first < id) ++streak;
        const bool hasStreak = streak != failStreaks_.end() && streak->first == id;
        entries.push_back({&session, hasStreak ? streak->second : 0});
    }
    if (!visibleOrderKnown_) sortVisibleOrder();
    out.resize(visibleOrder_.size());
    for (std::size_t i = 0; i < visibleOrder_.size(); ++i) {
        const Entry& entry = entries[visibleOrder_[i]];
        Session& copy = out[i];
        copy = *entry.session;
        copy.health = healthOfStreak(entry.failStreak);
        copy.failStreak = copy.health ? std::optional<std::int64_t>(entry.failStreak) : std::nullopt;
    }
}

void Board::sortVisibleOrder() const {
    struct Key {
        std::size_t position;
        bool blocked;
        std::string_view sortLabel;  // NFC form, normalised once rather than per comparison
    };
    std::vector<Key> keys;
    keys.reserve(sessions_.size());
    // The NFC forms of labels that need one; reserved, so the views into it stay put.
    std::vector<std::string> normalised;
    normalised.reserve(sessions_.size());
    std::size_t position = 0;
    for (const auto& [id, session] : sessions_) {
        const std::size_t at = position++;
        if (session.state == SessionState::gone) continue;
        // Most labels are ASCII, which is its own NFC form.
        std::string_view label = session.label;
        if (!isAscii(label)) label = normalised.emplace_back(nfc(label));
        keys.push_back({at, session.state == SessionState::blocked, label});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.blocked != b.blocked) return a.blocked;
        return a.sortLabel < b.sortLabel;  // UTF-8 byte order is code point order
    });
    visibleOrder_.clear();
    for (const Key& key : keys) visibleOrder_.push_back(key.position);
    visibleOrderKnown_ = true;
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
