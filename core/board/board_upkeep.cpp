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
    const SessionClocks clocks{.since = parseIsoTimeIfAny(session.since),
                               .updated = parseIsoTimeIfAny(session.updated),
                               .retryingSince = parseIsoTimeIfAny(session.retryingSince)};
    ages_.note(id, session.state == SessionState::gone, clocks.updated);
    auto [entry, added] = noted_.try_emplace(id);
    entry->second.clocks = clocks;
    entry->second.revision = ++revision_;
    if (added) {
        orderChanged();
    } else {
        refreshVisible(id, entry->second);
    }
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

std::optional<double> Board::nextUpkeepAt() const {
    std::optional<double> turnsGone = ages_.longestSilentSince(false);
    std::optional<double> forgotten = ages_.longestSilentSince(true);
    if (turnsGone) *turnsGone += config_.hideAfter;
    if (forgotten) *forgotten += limits_.forgetGoneAfter;
    if (turnsGone && forgotten) return std::min(*turnsGone, *forgotten);
    return turnsGone ? turnsGone : forgotten;
}

void Board::forget(const std::string& id) {
    failStreaks_.erase(id);
    otelTotals_.erase(id);
    statuslineCost_.erase(id);
    burns_.erase(id);
    burning_.erase(id);
    baseCwd_.erase(id);
    trails_.erase(id);
    ages_.erase(id);
    noted_.erase(id);
    orderChanged();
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
    const std::vector<VisibleSession>& visible = visibleInOrder();
    out.resize(visible.size());
    for (std::size_t i = 0; i < visible.size(); ++i) {
        Session& copy = out[i];
        copy = *visible[i].session;
        copy.health = visible[i].health;
        copy.failStreak = visible[i].failStreak;
    }
}

const std::vector<VisibleSession>& Board::visibleInOrder() const {
    if (!visibleOrderKnown_) sortVisibleOrder();
    return visible_;
}

VisibleSession Board::visibleEntry(const Session& session, const std::int64_t* failStreak, const Noted* noted) const {
    const std::int64_t streak = failStreak ? *failStreak : 0;
    const std::optional<Health> health = healthOfStreak(streak);
    const Noted shown = noted ? *noted : Noted();
    return {&session, health, health ? std::optional(streak) : std::nullopt, shown.clocks, shown.revision};
}

void Board::refreshVisible(const std::string& id, const Noted& noted) {
    if (!visibleOrderKnown_ || noted.visibleSlot == Noted::kNotVisible) return;
    VisibleSession& entry = visible_[noted.visibleSlot];
    auto streak = failStreaks_.find(id);
    entry = visibleEntry(*entry.session, streak == failStreaks_.end() ? nullptr : &streak->second, &noted);
}

void Board::sortVisibleOrder() const {
    struct Key {
        VisibleSession visible;
        const Noted* noted;
        bool blocked;
        std::string_view sortLabel;  // NFC form, normalised once rather than per comparison
    };
    std::vector<Key> keys;
    keys.reserve(sessions_.size());
    // The NFC forms of labels that need one; reserved, so the views into it stay put.
    std::vector<std::string> normalised;
    normalised.reserve(sessions_.size());
    // All three maps go by id: walked side by side, they need no look-up per session.
    auto streak = failStreaks_.begin();
    auto noted = noted_.begin();
    for (const auto& [id, session] : sessions_) {
        while (streak != failStreaks_.end() && streak->first < id) ++streak;
        while (noted != noted_.end() && noted->first < id) ++noted;
        const bool hasNoted = noted != noted_.end() && noted->first == id;
        if (hasNoted) noted->second.visibleSlot = Noted::kNotVisible;
        if (session.state == SessionState::gone) continue;
        const bool hasStreak = streak != failStreaks_.end() && streak->first == id;
        // Most labels are ASCII, which is its own NFC form.
        std::string_view label = session.label;
        if (!isAscii(label)) label = normalised.emplace_back(nfc(label));
        const Noted* sessionNoted = hasNoted ? &noted->second : nullptr;
        keys.push_back({visibleEntry(session, hasStreak ? &streak->second : nullptr, sessionNoted), sessionNoted,
                        session.state == SessionState::blocked, label});
    }
    visibleById_.clear();
    blockedById_.clear();
    for (const Key& key : keys) {
        visibleById_.push_back(key.visible.session);
        if (key.blocked) blockedById_.push_back(key.visible.session);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.blocked != b.blocked) return a.blocked;
        return a.sortLabel < b.sortLabel;  // UTF-8 byte order is code point order
    });
    visible_.clear();
    for (const Key& key : keys) {
        if (key.noted) key.noted->visibleSlot = visible_.size();
        visible_.push_back(key.visible);
    }
    visibleOrderKnown_ = true;
}

std::size_t Board::visibleCount() const {
    if (!visibleOrderKnown_) sortVisibleOrder();
    return visibleById_.size();
}

const std::vector<const Session*>& Board::blockedById() const {
    if (!visibleOrderKnown_) sortVisibleOrder();
    return blockedById_;
}

Totals Board::totals() const {
    if (!visibleOrderKnown_) sortVisibleOrder();
    Totals t;
    double cost = 0;
    for (const Session* visible : visibleById_) {
        const Session& session = *visible;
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
