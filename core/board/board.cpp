// Hook application: the transition table, labels, notes, tool counts with
// their fail streaks, and the burn rate derived from hook token counts.
#include "core/board/board.h"

#include <array>

#include "core/board/burn_rate.h"
#include "core/text/iso_time.h"
#include "core/text/numbers.h"
#include "core/text/unicode_text.h"

namespace corvane {
namespace {

struct Transition {
    std::string_view event;
    SessionState state;
    std::optional<std::string_view> note;  // none keeps the old note
};

constexpr std::array<Transition, 10> kTransitions{{
    {"SessionStart", SessionState::idle, "session started"},
    {"UserPromptSubmit", SessionState::working, "prompt submitted"},
    {"PreToolUse", SessionState::working, std::nullopt},
    {"PostToolUse", SessionState::working, std::nullopt},
    // A failed tool is still a finished one: the session goes on working.
    {"PostToolUseFailure", SessionState::working, std::nullopt},
    {"Notification", SessionState::blocked, "needs your input"},
    {"PermissionRequest", SessionState::blocked, "waiting on permission"},
    {"Stop", SessionState::idle, "finished responding"},
    {"SubagentStop", SessionState::working, "subagent finished"},
    {"SessionEnd", SessionState::gone, "session ended"},
}};

// The agent notifies when it has finished and waited a minute for the next
// prompt: the session is idle, not blocked.
constexpr Transition kIdlePrompt{"Notification", SessionState::idle, "waiting for your next prompt"};

const Transition* findTransition(std::string_view event, NotificationEffect effect) {
    if (event == "Notification" && effect != NotificationEffect::block) {
        return effect == NotificationEffect::idle ? &kIdlePrompt : nullptr;
    }
    for (const auto& row : kTransitions) {
        if (row.event == event) return &row;
    }
    return nullptr;
}

bool isToolResult(std::string_view name) { return name == "PostToolUse" || name == "PostToolUseFailure"; }

constexpr std::size_t kLabelIdLength = 8;
constexpr std::size_t kNotificationNoteLength = 140;
constexpr std::size_t kActivityNoteLength = 120;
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

}  // namespace

Board::Board(HubConfig config, BoardLimits limits) : config_(std::move(config)), limits_(limits) {}

std::string Board::label(const HookEvent& event) {
    std::string name = lastPathComponent(event.cwd.value_or(""));
    if (name.empty()) name = "session";
    std::string idPrefix = firstCharacters(event.sessionID.value_or(""), kLabelIdLength);
    return idPrefix.empty() ? name : name + " " + idPrefix;
}

std::string Board::backAfterNote() const {
    return "back after " + std::to_string(truncClampToInt64(config_.hideAfter / 60)) + " min quiet";
}

Session Board::apply(const HookEvent& event, double now) {
    const std::string sid = event.sessionID.value_or("unknown");
    const std::string stamp = isoTimeText(event.rx && *event.rx > 0 ? *event.rx : now);
    const std::string_view name = event.hookEventName ? std::string_view(*event.hookEventName) : "?";
    if (sessions_.size() >= limits_.maxSessions && !sessions_.contains(sid)) makeRoomForOneMore();
    const HookKeys keys = completeHookKeys(event, nativeHooks_[sid]);
    const Transition* row = findTransition(name, keys.notification);
    const bool blockingNotification = name == "Notification" && keys.notification == NotificationEffect::block;

    auto [it, isNew] = sessions_.try_emplace(sid);
    Session& session = it->second;
    if (isNew) {
        session = Session(sid, label(event), SessionState::working);
        session.since = stamp;
    }

    moveBaseCwd(session, sid, event);

    if (row) {
        if (row->state != session.state) session.since = stamp;
        session.state = row->state;
        if (row->note) session.note = std::string(*row->note);
    } else if (session.state == SessionState::gone) {
        session.state = SessionState::idle;
        session.since = stamp;
        session.note = backAfterNote();
    }

    if (blockingNotification && event.message && !event.message->empty()) {
        session.note = firstCharacters(*event.message, kNotificationNoteLength);
    }
    if (event.model) session.model = firstCharacters(*event.model, kModelLength);
    if (keys.mode) session.mode = firstCharacters(*keys.mode, kModeLength);
    if (keys.tools) {
        if (keys.countsFromZero && !session.tools) session.tools = Tools{.calls = 0, .errors = 0};
        applyToolCounts(session, sid, *keys.tools);
    }
    applyHookTokens(session, sid, event);
    if (keys.activity && (name == "PreToolUse" || isToolResult(name))) {
        session.note = firstCharacters(*keys.activity, kActivityNoteLength);
    }
    if (blockingNotification && keys.pendingTool) {
        session.blockDetail = firstCharacters(*keys.pendingTool, kBlockDetailLength);
    }
    if (isToolResult(name) || name == "UserPromptSubmit" || name == "Stop" ||
        (name == "Notification" && keys.notification == NotificationEffect::idle)) {
        session.blockDetail.reset();
    }

    session.updated = stamp;
    noteAge(sid, session);
    return session;
}

void Board::moveBaseCwd(Session& session, const std::string& sid, const HookEvent& event) {
    if (!event.cwd || event.cwd->empty()) return;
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
    failStreaks_[sid] = std::max<std::int64_t>(next, 0);
    session.tools = Tools{.calls = calls, .errors = errors};
}

void Board::applyHookTokens(Session& session, const std::string& sid, const HookEvent& event) {
    if (!event.tokens) return;
    const HookEvent::HookTokens& h = *event.tokens;
    Tokens t = session.tokens.value_or(Tokens{});

    // Once OTLP feeds this session, it owns the counts; hooks keep only the context size.
    if (otelTotals_.contains(sid) || !h.sessionOut) {
        if (h.ctx) t.ctx = h.ctx;
        session.tokens = t;
        return;
    }

    const auto prevOut = t.sessionOut;
    const auto prevBurn = t.burnPerMin;
    std::optional<double> prevAt;
    if (auto it = hookTokensAt_.find(sid); it != hookTokensAt_.end()) prevAt = it->second;

    t.sessionIn = h.sessionIn.value_or(0);
    t.sessionOut = h.sessionOut;
    t.cacheRead = h.cacheRead.value_or(0);
    t.partial = h.partial.value_or(false);
    hookTokensAt_[sid] = event.rx.value_or(0);

    const auto rx = event.rx;
    if (prevOut && prevAt && *prevAt > 0 && rx && *prevAt < *rx) {
        const std::int64_t produced = saturatingSub(*h.sessionOut, *prevOut);
        if (produced >= 0) {  // a counter that went back leaves the burn rate as it was
            const double minutes = (*rx - *prevAt) / 60;
            recordBurn(t, *rx, smoothedBurn(prevBurn, static_cast<double>(produced) / minutes));
        }
    }

    if (h.ctx) t.ctx = h.ctx;
    session.tokens = t;
}

std::optional<Health> Board::health(std::string_view id) const {
    const std::int64_t streak = failStreak(id).value_or(0);
    if (streak >= config_.failStreakBad) return Health::bad;
    if (streak >= config_.failStreakWarn) return Health::warn;
    return std::nullopt;
}

std::optional<std::int64_t> Board::failStreak(std::string_view id) const {
    auto it = failStreaks_.find(id);
    if (it == failStreaks_.end()) return std::nullopt;
    return it->second;
}

void Board::adoptStreaks(const Board& other) { failStreaks_ = other.failStreaks_; }

void Board::setForTesting(Session session) {
    std::string id = session.id;
    noteAge(id, session);
    sessions_[id] = std::move(session);
}

}  // namespace corvane
