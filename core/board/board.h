// The board: the hub's one model of the fleet. A map of sessions keyed by id,
// plus the per-session bookkeeping that turns raw telemetry into those records.
// A plain object without locks; its owner serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/native_hook.h"
#include "core/agent/turn_flow.h"
#include "core/board/burn_rate.h"
#include "core/board/otlp.h"
#include "core/board/session_ages.h"
#include "core/board/telemetry_checkpoint.h"
#include "core/agent/agent_event.h"
#include "core/records/hook_event.h"
#include "core/records/hub_config.h"
#include "core/records/session.h"
#include "core/records/totals.h"

namespace corvane {

// How much the board keeps. A session that ended stays visible to
// nothing, so without these the board (and every build that walks it)
// would grow with every session ever seen.
struct BoardLimits {
    // A gone session silent this long (seconds) is forgotten.
    double forgetGoneAfter = 86400.0;
    // Sessions held at most; a new one beyond this evicts the longest-silent
    // gone session, or, when none is gone, the longest-silent one.
    std::size_t maxSessions = 1000;

    bool operator==(const BoardLimits&) const = default;
};

// When a session's clocks started, seconds since 1970, read from its ISO
// texts once per change rather than on every build; none where the text is
// absent or unreadable.
struct SessionClocks {
    std::optional<double> since;
    std::optional<double> updated;
    std::optional<double> retryingSince;
};

// A visible session as the board holds it, not copied, with the health its
// fail streak gives and its clocks.
struct VisibleSession {
    const Session* session;
    std::optional<Health> health;
    std::optional<std::int64_t> failStreak;  // only with `health`
    SessionClocks clocks;
    std::uint64_t revision = 0;  // the board's revision at the session's last change
};

// What applying one event did: the session as stored, and what happened in
// its turn, in order (core/agent/turn_flow.h).
struct BoardChange {
    Session session;
    std::vector<TurnFact> facts;

    bool operator==(const BoardChange&) const = default;
};

class Board {
public:
    explicit Board(HubConfig config = HubConfig(), BoardLimits limits = BoardLimits());
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;
    Board(Board&&) = default;
    Board& operator=(Board&&) = default;

    // --- Hook application ---------------------------------------------------

    // Updates or creates the session of `event` (id "unknown" when it has
    // none) and returns a copy as stored, with what happened in its turn.
    // Times are stamped with `event.rx` when it is above 0, else with `now`.
    // Keys the body lacks are first completed from its native keys
    // (core/agent/native_hook.h); its state and note follow the session's turn
    // (core/agent/turn_flow.h), so replaying the same bodies in order gives the
    // same board. An event after "SessionEnd" other than "SessionStart" or
    // "UserPromptSubmit" changes nothing (its fact says it came late).
    BoardChange applyHook(const HookEvent& event, double now);
    // The same, for callers that need only the session.
    Session apply(const HookEvent& event, double now) { return applyHook(event, now).session; }
    // Applies one of the agent's events to its session (stamped like a hook
    // event). An event that changes nothing in its turn, as most decisions
    // and requests do, is still a sign of life (noteSignOfLife), with no
    // facts. None, changing nothing, when the board does not hold the session
    // or the event changes nothing at all; replaying the events that did
    // change something gives the same board.
    std::optional<BoardChange> applyAgentEvent(const AgentEvent& event, double now);
    // A sign of life of session `id` at `at` (seconds since 1970), such as a
    // status line refresh: moves its `updated` time forward, nothing else.
    // False, changing nothing, when the board does not hold the session, when
    // it is gone (a sign of life does not bring it back) or when `at` is not
    // past its `updated` time.
    bool noteSignOfLife(const std::string& id, double at);

    // Health that the stored fail streak of `id` gives, or none.
    std::optional<Health> health(std::string_view id) const;
    // Stored fail streak of `id`, or none when it has no entry.
    std::optional<std::int64_t> failStreak(std::string_view id) const;
    // Folder name of the event's cwd ("session" without one), a space and the
    // first 8 characters of its session id.
    static std::string label(const HookEvent& event);
    // Removes the session `id` and everything the board keeps for it (fail
    // streak, OTLP totals, status line cost, burn readings, base directory,
    // its tool counts and turn).
    // The one place that forgets: per-session state added later goes here too.
    void forget(const std::string& id);
    // Forgets every gone session whose `updated` lies `forgetGoneAfter` or
    // more before `now`; returns how many. Unreadable times are never forgotten.
    std::size_t forgetLongGone(double now);
    // Counts the changes of sessions' states and times (each one also moves
    // the session's own revision there): a session that had its revision at
    // or below a revision seen earlier has not changed since.
    std::uint64_t revision() const { return revision_; }
    // Counts every session forgotten or evicted so far.
    std::uint64_t forgottenCount() const { return forgottenCount_; }
    // The ids forgotten or evicted since the last call, so that an owner of
    // per-session state of its own drops exactly theirs instead of looking
    // through the board. When more went than the board holds (a long replay)
    // the list is dropped and `tooMany` set: everything not on the board goes.
    struct Forgotten {
        std::vector<std::string> ids;
        bool tooMany = false;
    };
    Forgotten takeForgotten();
    // Replaces this board's fail streaks with a copy of `other`'s.
    void adoptStreaks(const Board& other);
    // Stores `session` under its id; no other bookkeeping is touched.
    void setForTesting(Session session);

    // --- Upkeep ---------------------------------------------------------------

    // Ages sessions silent for `hideAfter` or longer to gone; returns their ids.
    // Sessions without a readable `updated` are never aged.
    std::vector<std::string> sweepStale(double now);
    // When upkeep next has something to do with nothing arriving: the
    // longest-silent session turning gone, or the longest-gone one being
    // forgotten; none when neither can happen.
    std::optional<double> nextUpkeepAt() const;
    // Copies of the sessions that are not gone, with `health` and `failStreak`
    // set from the fail streaks; blocked first, then by label.
    std::vector<Session> visibleSessions() const;
    // The same sessions without copying them, valid until the board next changes.
    const std::vector<VisibleSession>& visibleInOrder() const;
    // The same sessions, copied over what `out` held: its strings and burn
    // histories keep their storage, which spares a build most of its allocations.
    void copyVisibleSessions(std::vector<Session>& out) const;
    // Sums of the sessions that are not gone.
    Totals totals() const;
    // How many sessions are not gone.
    std::size_t visibleCount() const;
    // The blocked sessions by id, valid until the board next changes.
    const std::vector<const Session*>& blockedById() const;

    // --- Telemetry ------------------------------------------------------------

    // Folds one OTLP point, received at `rx` (seconds since 1970; `now` when
    // not above 0), into its session's totals and tokens. Returns false,
    // changing nothing, when the board does not hold the session or the point
    // is of a series the hub does not read (a token type other than input,
    // output, cacheRead and cacheCreation).
    bool applyOTLP(const OTLPPoint& point, double rx, double now);
    // Adds the output count of `id` after a request's points, at `rx`, to
    // its burn readings (core/board/burn_rate.h).
    void finishOTLPBurn(const std::string& id, double rx);
    // Takes `cost`, the status line's running total, for the session; returns
    // true when its cost changed. A session's cost is the larger of the
    // largest such total and the sum of its OTLP cost points (rounded to six
    // decimals), so neither hides the other; a total not above 0 is ignored.
    bool applyStatuslineCost(const std::string& id, double cost);
    // Takes the status line's model ("display_name") and context use (percent)
    // for the session: the newest report wins, over "SessionStart"'s model too.
    // True when either changed; false, changing nothing, for a session the
    // board does not hold.
    bool applyStatuslineModel(const std::string& id, const std::optional<std::string>& model,
                              std::optional<double> contextUsed);
    // Works out the burn rate of every session whose readings reach into the
    // window ending now, so a rate falls to 0 once its tokens stop, and brings
    // its burn history up to now (core/board/burn_rate.h); both as of the
    // start of the second `now` falls in, once per second. A changed rate or
    // history is a change of its session (its revision moves). A session
    // whose rate has settled costs nothing here until its next reading.
    void refreshBurnRates(double now);
    // When a burn rate that is still falling to 0 next shows a new figure
    // (its history has a point every 10 s); none when every rate has settled.
    std::optional<double> nextBurnChangeAt(double now) const;

    // --- Checkpoint -----------------------------------------------------------

    // What the journal cannot rebuild, for each session that has any of it:
    // the session as it stands, its OTLP totals, status line cost and burn
    // readings. By id.
    std::vector<SessionTelemetry> telemetry() const;
    // Puts back one session as telemetry() gave it, in place of what the
    // board holds under its id (making room as a new session would).
    void restoreTelemetry(SessionTelemetry saved);

    // --- Demo -------------------------------------------------------------------

    // Makes this board's sessions and fail streaks those of `other`; the other
    // bookkeeping and the thresholds stay.
    void replaceForDemo(const Board& other);
    // Empties the sessions and the fail streaks.
    void removeAllForDemo();

    // --- Read access --------------------------------------------------------------

    const std::map<std::string, Session>& sessions() const { return sessions_; }
    const HubConfig& config() const { return config_; }
    const BoardLimits& limits() const { return limits_; }
    const std::map<std::string, std::map<std::string, double>>& otelTotals() const { return otelTotals_; }

private:
    // What the board remembers of a session to follow its bodies.
    struct Trail {
        NativeHookMemory counts;
        TurnMemory turn;
    };

    // Sets the state, note, block detail, stop cause and retrying time that
    // `step` and the turn give, stamping times with `stamp`.
    void applyStep(Session& session, const TurnStep& step, const TurnMemory& turn, const std::string& stamp);
    void applyToolCounts(Session& session, const std::string& sid, const Tools& reported);
    void applyHookTokens(Session& session, const std::string& sid, const HookEvent& event, double at);
    void addBurnReading(const std::string& id, Session& session, double at, std::int64_t reading, BurnSource source);
    // The larger of the session's status line and OTLP costs; none before either.
    std::optional<double> costOf(const std::string& id) const;
    // A change to the session's tokens alone: a new revision, no clock to read.
    void noteTokensChanged(const std::string& id);
    void moveBaseCwd(Session& session, const std::string& sid, const HookEvent& event);
    std::string backAfterNote() const;
    void makeRoomForOneMore();
    // Files `id` by its state and `updated` time and notes its clocks and a
    // new revision; every change to the session's state or times goes through
    // here, so upkeep finds the oldest without a walk and a build reads no
    // ISO text.
    void noteAge(const std::string& id, const Session& session);
    std::optional<Health> healthOfStreak(std::int64_t streak) const;
    // Every change that may move a session in the visible order calls this: a
    // session or its clocks added or removed, a session that becomes or stops
    // being blocked or gone, a new label, and fail streaks replaced together.
    // A change to one session's clocks or fail streak reaches its entry
    // through noteAge instead.
    void orderChanged() { visibleOrderKnown_ = false; }
    void sortVisibleOrder() const;

    std::map<std::string, Session> sessions_;
    std::map<std::string, std::int64_t, std::less<>> failStreaks_;
    HubConfig config_;
    std::map<std::string, std::map<std::string, double>> otelTotals_;  // session -> series -> total
    std::map<std::string, double> statuslineCost_;  // the largest running total the status line sent
    std::map<std::string, BurnWindow> burns_;
    // The sessions whose burn rate may still change before their next reading.
    std::set<std::string, std::less<>> burning_;
    std::optional<double> burnsRefreshedAt_;  // the second of the last refresh
    std::map<std::string, std::string> baseCwd_;  // shallowest working directory seen
    std::map<std::string, Trail> trails_;
    BoardLimits limits_;
    SessionAges ages_;
    std::uint64_t forgottenCount_ = 0;
    Forgotten forgotten_;  // since the last takeForgotten()
    // What noteAge wrote down at each session's last change.
    struct Noted {
        static constexpr std::size_t kNotVisible = SIZE_MAX;

        SessionClocks clocks;
        std::uint64_t revision = 0;
        // The session's place in `visible_` while that order is known; set by each sort.
        mutable std::size_t visibleSlot = kNotVisible;
    };
    std::map<std::string, Noted> noted_;
    std::uint64_t revision_ = 0;
    VisibleSession visibleEntry(const Session& session, const std::int64_t* failStreak, const Noted* noted) const;
    // Brings the visible entry of `id` up to date after its clocks (`noted`)
    // or its fail streak changed, so that a build reads no other session's.
    void refreshVisible(const std::string& id, const Noted& noted);

    // The visible sessions, blocked first, then by label, with what the board
    // keeps beside each. Kept between builds: most events move no session in
    // this order, map entries stay put while others come and go, and a change
    // to one session's clocks or fail streak is copied to its entry alone.
    mutable std::vector<VisibleSession> visible_;
    // The same sessions by id, the order the totals have always been summed in.
    mutable std::vector<const Session*> visibleById_;
    mutable std::vector<const Session*> blockedById_;
    mutable bool visibleOrderKnown_ = false;
};

}  // namespace corvane
