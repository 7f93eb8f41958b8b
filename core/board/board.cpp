// Hook application and the agent's events: state and note from the session's
// turn, labels, tool counts with their fail streaks, and the token counts
// hooks carry.
#include "core/board/board.h"

#include <algorithm>
#include <cmath>

#include "core/board/burn_rate.h"
#include "core/text/iso_time.h"
#include "core/text/numbers.h"
#include "core/text/unicode_text.h"

namespace corvane {
namespace {

constexpr std::size_t kLabelIdLength = 8;
constexpr std::size_t kBlockDetailLength = 120;
constexpr std::size_t kModelLength = 48;
constexpr std::size_t kModeLength = 24;

// Last component of a path: trailing slashes ignored, "/" alone stays "/".
std::string lastPathComponent(std::string_view path) {
    if (path.empty()) return "";
    auto end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return "/";
    std::string_view trimmed = path.substr(0, end + 1);
    auto slash = trimmed.find_last_of('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

// Whether a change of state moves a session in the visible order.
bool movesInOrder(SessionState before, SessionState after) {
    auto blocked = [](SessionState s) { return s == SessionState::blocked; };
    auto gone = [](SessionState s) { return s == SessionState::gone; };
    return blocked(before) != blocked(after) || gone(before) != gone(after);
}

}  // namespace

Board::Board(HubConfig config, BoardLimits limits) : config_(std::move(config)), limits_(limits) {}

std::string Board::label(const HookEvent& event) {
    // A folder name longer than any the board keeps is cut for display.
    std::string name = firstBytesOfCharacters(lastPathComponent(event.cwd.value_or("")), kMaxCwdBytes);
    if (name.empty()) name = "session";
    std::string idPrefix = firstCharacters(event.sessionID.value_or(""), kLabelIdLength);
    return idPrefix.empty() ? name : name + " " + idPrefix;
}

std::string Board::backAfterNote() const {
    return "back after " + std::to_string(truncClampToInt64(config_.hideAfter / 60)) + " min quiet";
}

BoardChange Board::applyHook(const HookEvent& event, double now) {
    const std::string sid = event.sessionID.value_or("unknown");
    const std::string stamp = isoTimeText(event.rx && *event.rx > 0 ? *event.rx : now);
    if (sessions_.size() >= limits_.maxSessions && !sessions_.contains(sid)) makeRoomForOneMore();
    auto [it, isNew] = sessions_.try_emplace(sid);
    Session& session = it->second;
    Trail& trail = trails_[sid];
    // A session new to the board starts afresh, whatever a demo left behind.
    if (isNew) {
        trail = Trail{};
        orderChanged();
    }
    if (isLateEvent(event, trail.turn)) {
        // Neither counted nor stamped: as if it had come before the end.
        return {session, followHook(event, HookKeys{}, trail.turn, false, stamp).facts};
    }
    const HookKeys keys = completeHookKeys(event, trail.counts);
    const TurnStep step = followHook(event, keys, trail.turn, isNew, stamp);
    if (isNew) {
        session = Session(sid, label(event), SessionState::working);
        session.since = stamp;
    }

    moveBaseCwd(session, sid, event);
    applyStep(session, step, trail.turn, stamp);
    if (event.model) session.model = firstCharacters(*event.model, kModelLength);
    if (keys.mode) session.mode = firstCharacters(*keys.mode, kModeLength);
    if (keys.tools) {
        if (keys.countsFromZero && !session.tools) session.tools = Tools{.calls = 0, .errors = 0};
        applyToolCounts(session, sid, *keys.tools);
    }
    applyHookTokens(session, sid, event, event.rx && *event.rx > 0 ? *event.rx : now);
    session.updated = stamp;
    noteAge(sid, session);
    return {session, step.facts};
}

std::optional<BoardChange> Board::applyAgentEvent(const AgentEvent& event, double now) {
    auto it = sessions_.find(event.sessionID);
    if (it == sessions_.end()) return std::nullopt;
    TurnMemory& turn = trails_[event.sessionID].turn;
    const TurnStep step = followAgentEvent(event, turn);
    const double at = event.rx && *event.rx > 0 ? *event.rx : now;
    Session& session = it->second;
    if (!step.hasEffect()) {
        // Still the agent at work: it moves the session's time alone.
        if (!noteSignOfLife(event.sessionID, at)) return std::nullopt;
        return BoardChange{session, {}};
    }
    const std::string stamp = isoTimeText(at);
    applyStep(session, step, turn, stamp);
    session.updated = stamp;
    noteAge(event.sessionID, session);
    return BoardChange{session, step.facts};
}

bool Board::applyStatuslineModel(const std::string& id, const std::optional<std::string>& model,
                                 std::optional<double> contextUsed) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return false;
    Session& session = it->second;
    bool changed = false;
    if (model && !model->empty()) {
        std::string kept = firstCharacters(*model, kModelLength);
        changed = session.model != kept;
        session.model = std::move(kept);
    }
    if (contextUsed && std::isfinite(*contextUsed)) {
        const double percent = std::clamp(*contextUsed, 0.0, 100.0);
        changed = changed || session.contextUsed != percent;
        session.contextUsed = percent;
    }
    if (changed) noteTokensChanged(id);
    return changed;
}

void Board::applyStep(Session& session, const TurnStep& step, const TurnMemory& turn, const std::string& stamp) {
    const SessionState before = session.state;
    if (step.state) {
        if (*step.state != session.state) session.since = stamp;
        session.state = *step.state;
    } else if (session.state == SessionState::gone) {
        session.state = SessionState::idle;
        session.since = stamp;
        session.note = backAfterNote();
    }
    if (movesInOrder(before, session.state)) orderChanged();
    if (step.note) session.note = *step.note;
    if (session.state != SessionState::blocked) {
        session.blockDetail.reset();
    } else if (step.blockDetail) {
        session.blockDetail = firstCharacters(*step.blockDetail, kBlockDetailLength);
    }
    session.stopCause = turn.stopCause;
    if (!turn.retrying) {
        session.retryingSince.reset();
    } else if (!session.retryingSince) {
        session.retryingSince = stamp;
    }
    // The newest open call, the one a working session's note names.
    if (turn.openCalls.empty()) {
        session.callSince.reset();
    } else {
        session.callSince = turn.openCalls.back().since;
    }
}

bool Board::noteSignOfLife(const std::string& id, double at) {
    auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second.state == SessionState::gone) return false;
    // Only forward: a late or repeated sign changes nothing, and costs no revision.
    const auto noted = noted_.find(id);
    if (noted != noted_.end() && noted->second.clocks.updated && !(*noted->second.clocks.updated < at)) return false;
    Session& session = it->second;
    session.updated = isoTimeText(at);
    noteAge(id, session);
    return true;
}

void Board::moveBaseCwd(Session& session, const std::string& sid, const HookEvent& event) {
    // A directory longer than the board keeps never becomes the base.
    if (!event.cwd || event.cwd->empty() || event.cwd->size() > kMaxCwdBytes) return;
    const std::string& cwd = *event.cwd;
    auto it = baseCwd_.find(sid);
    if (it == baseCwd_.end()) {
        baseCwd_.emplace(sid, cwd);  // the first directory seen keeps the label as made
        return;
    }
    const std::string& base = it->second;
    // Only a shallower directory (an ancestor of the base) relabels the session.
    if (base != cwd && base.size() > cwd.size() && base.compare(0, cwd.size(), cwd) == 0 &&
        base[cwd.size()] == '/') {
        it->second = cwd;
        session.label = label(event);
        orderChanged();
    }
}

void Board::applyToolCounts(Session& session, const std::string& sid, const Tools& reported) {
    const std::int64_t calls = reported.calls.value_or(0);
    const std::int64_t errors = reported.errors.value_or(0);
    const auto& old = session.tools;
    const std::int64_t newCalls = old && old->calls ? saturatingSub(calls, *old->calls) : 0;
    const std::int64_t newErrors = old && old->errors ? saturatingSub(errors, *old->errors) : 0;
    const std::int64_t streak = failStreak(sid).value_or(0);

    std::int64_t next = streak;
    if (newCalls <= 0) {
        next = streak;  // no new calls: nothing to judge
    } else if (newErrors <= 0) {
        next = 0;
    } else if (newErrors >= newCalls) {
        next = saturatingAdd(streak, newCalls);  // every new call failed
    } else {
        next = newErrors;  // the run is taken to be the last failures
    }
    // noteAge, which ends every hook, copies the streak to the session's visible entry.
    failStreaks_[sid] = std::max<std::int64_t>(next, 0);
    session.tools = Tools{.calls = calls, .errors = errors};
}

void Board::applyHookTokens(Session& session, const std::string& sid, const HookEvent& event, double at) {
    if (!event.tokens) return;
    const HookEvent::HookTokens& h = *event.tokens;
    // In place: the burn history it holds is worth no copy per hook.
    if (!session.tokens) session.tokens.emplace();
    Tokens& t = *session.tokens;
    if (h.ctx) t.ctx = h.ctx;

    // Once OTLP feeds this session, it owns the counts; hooks keep only the context size.
    if (otelTotals_.contains(sid) || !h.sessionOut) return;
    t.sessionIn = h.sessionIn.value_or(0);
    t.sessionOut = h.sessionOut;
    t.cacheRead = h.cacheRead.value_or(0);
    t.partial = h.partial.value_or(false);
    addBurnReading(sid, session, at, *h.sessionOut, BurnSource::hooks);
}

std::optional<Health> Board::health(std::string_view id) const { return healthOfStreak(failStreak(id).value_or(0)); }

std::optional<Health> Board::healthOfStreak(std::int64_t streak) const {
    if (streak >= config_.failStreakBad) return Health::bad;
    if (streak >= config_.failStreakWarn) return Health::warn;
    return std::nullopt;
}

std::optional<std::int64_t> Board::failStreak(std::string_view id) const {
    auto it = failStreaks_.find(id);
    if (it == failStreaks_.end()) return std::nullopt;
    return it->second;
}

void Board::adoptStreaks(const Board& other) {
    failStreaks_ = other.failStreaks_;
    orderChanged();
}

void Board::setForTesting(Session session) {
    std::string id = session.id;
    noteAge(id, session);
    sessions_[id] = std::move(session);
    orderChanged();
}

}  // namespace corvane
