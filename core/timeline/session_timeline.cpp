// One session's items, fact by fact.
#include "core/timeline/session_timeline.h"

#include <algorithm>
#include <cmath>

#include "core/agent/native_hook.h"

#include "core/text/unicode_text.h"

namespace corvane {
namespace {

using Kind = TurnFact::Kind;
using Outcome = TimelineOutcome;

// Open items remembered per kind; what never closes (a lost hook) must not pile up.
constexpr std::size_t kMaxOpenEntries = 32;

// Bounds a text by bytes, not characters. Because firstBytesOfCharacters steps back to a character
// boundary, the result can be a few bytes shorter than kTextLength but never splits a UTF-8
// sequence.
std::string cut(std::string_view text) {
    if (text.size() <= SessionTimeline::kTextLength) return std::string(text);
    return firstBytesOfCharacters(text, SessionTimeline::kTextLength);
}

// Without a line break find_first_of gives npos, so the whole text is kept; a text that begins
// with a line break gives an empty one.
std::string firstLine(std::string_view text) {
    text = text.substr(0, text.find_first_of("\r\n"));
    return cut(text);
}

// How a person or a rule answered a permission prompt, from the decision's source.
std::string decidedBy(const std::optional<std::string>& source) {
    if (!source) return "";
    if (*source == "config") return "by a rule";
    if (*source == "hook") return "by a hook";
    // A person's answer from a paired device, through the hub's own hook.
    if (source->starts_with("hub:")) return "from '" + source->substr(4) + "'";
    if (*source == "user_permanent") return "always allowed";
    if (*source == "user_temporary") return "allowed";
    return "by you";
}

// "Claude Sonnet 4.5 · 43% context": what a resume or a compaction goes on with.
std::string modelAndContext(const Session& session) {
    std::string text = session.model.value_or("");
    if (session.contextUsed) {
        if (!text.empty()) text += " \u00b7 ";
        text += std::to_string(static_cast<long long>(std::lround(*session.contextUsed))) + "% context";
    }
    return text;
}

// How an MCP server's question was answered, from the result's "action".
std::string elicitationAnswer(const std::optional<std::string>& action) {
    if (!action || *action == "accept") return "";
    return *action == "cancel" ? "cancelled" : "by you";
}

template <class Entry>
void remember(std::vector<Entry>& list, Entry entry) {
    // The list runs from oldest to newest, and the oldest entry goes first. Only this bookkeeping
    // is dropped: the item stays in items_ without an end, and a later finish of a forgotten call
    // is taken as one whose start was not seen.
    list.push_back(std::move(entry));
    if (list.size() > kMaxOpenEntries) list.erase(list.begin());
}

}  // namespace

void SessionTimeline::followHook(const HookEvent& event, const std::vector<TurnFact>& facts, const Session& after,
                                 double at) {
    if (event.cwd && !event.cwd->empty()) cwd_ = firstBytesOfCharacters(*event.cwd, kMaxCwdBytes);
    const double previous = lastSeen_;
    seen(after, at);
    const std::string_view name = event.hookEventName ? std::string_view(*event.hookEventName) : "";
    Context context{.at = at,
                    .toolName = cut(event.toolName.value_or("")),
                    .error = firstLine(event.error.value_or("")),
                    .interrupt = event.isInterrupt.value_or(false),
                    .question = name == "Notification" && event.notificationType == "elicitation_dialog",
                    .agentType = cut(event.agentType.value_or("")),
                    .reason = firstLine(event.reason.value_or("")),
                    .sessionNow = cut(modelAndContext(after)),
                    .notBefore = previous};
    // A question the user answered was not allowed: it was answered, as its outcome says.
    if ((name == "PostToolUse" || name == "PostToolUseFailure") && event.toolName != "AskUserQuestion") {
        context.answeredHow = "allowed";
    } else if (name == "ElicitationResult") {
        context.answeredHow = elicitationAnswer(event.action);
    }
    if (isToolResult(name)) {
        context.background = ranInBackground(event);
        if (event.durationMs && std::isfinite(*event.durationMs) && *event.durationMs >= 0) {
            context.ran = *event.durationMs / 1000;
        }
    }
    if (name == "StopFailure") context.error.clear();  // its "error" is a kind, told by the fact's cause
    for (const auto& fact : facts) follow(fact, context);
    settle(after, at);
}

void SessionTimeline::followAgentEvent(const AgentEvent& event, const std::vector<TurnFact>& facts,
                                       const Session& after, double at) {
    seen(after, at);
    Context context{.at = at,
                    .toolName = cut(event.toolName.value_or("")),
                    .answeredHow = decidedBy(event.decisionSource)};
    // The range check keeps the narrowing cast exact and leaves 0 free to mean "no status", as
    // apiError takes it.
    if (event.statusCode && *event.statusCode > 0 && *event.statusCode < 1000) {
        context.status = static_cast<std::int32_t>(*event.statusCode);
    }
    for (const auto& fact : facts) follow(fact, context);
    settle(after, at);
}

void SessionTimeline::seen(const Session& after, double at) {
    // Zero stands for "nothing seen yet". Taking the minimum here and the maximum below keeps the
    // span right when events arrive out of order.
    if (firstSeen_ == 0 || at < firstSeen_) firstSeen_ = at;
    lastSeen_ = std::max(lastSeen_, at);
    label_ = after.label;
    state_ = after.state;
    // A session without a cost leaves the last known cost in place instead of clearing it.
    if (after.tokens && after.tokens->costUSD) cost_ = after.tokens->costUSD;
}

void SessionTimeline::follow(const TurnFact& fact, const Context& told) {
    // What happened before the event that told it, yet after the one before.
    Context c = told;
    if (fact.earlierBy) c.at = std::min(told.at, std::max(told.at - *fact.earlierBy, told.notBefore));
    switch (fact.kind) {
        case Kind::sessionStarted:
            closeAll(Outcome::ended, c.at);
            instant(TimelineKind::session, Outcome::started, fact.subject, c.at);
            break;
        case Kind::sessionResumed:
            instant(TimelineKind::session, Outcome::resumed, fact.subject, c.at);
            items_.back().detail = c.sessionNow;
            break;
        case Kind::compactStarted: startCompaction(fact, c); break;
        case Kind::compacted: finishCompaction(fact, c); break;
        case Kind::callRefused: refuseCall(fact, c); break;
        case Kind::sessionEnded:
            closeAll(Outcome::ended, c.at);
            instant(TimelineKind::session, Outcome::ended, c.reason, c.at);
            break;
        case Kind::lateEvent: break;
        case Kind::turnStarted:
            closeTurn(Outcome::ended, "", c.at);
            openTurn(c.at);
            break;
        case Kind::turnFinished: closeTurn(Outcome::finished, "", c.at); break;
        case Kind::turnFailed:
            // The stop is an item and a count of its own: no tool failed.
            ++counts_.apiStops;
            closeTurn(Outcome::failed, "", c.at);
            instant(TimelineKind::stop, Outcome::failed, fact.subject, c.at);
            break;
        case Kind::turnInterrupted: closeTurn(Outcome::interrupted, fact.subject, c.at); break;
        case Kind::turnDeclined: declineTurn(fact, c.at); break;
        case Kind::callStarted: startCall(fact, c); break;
        case Kind::callFinished:
        case Kind::callFailed: finishCall(fact, c); break;
        case Kind::waitStarted: startWait(fact, c); break;
        case Kind::waitAnswered: finishWait(fact, Outcome::answered, c); break;
        case Kind::waitDeclined: finishWait(fact, Outcome::declined, c); break;
        case Kind::waitDropped: finishWait(fact, Outcome::dropped, c); break;
        case Kind::subagentStarted:
            if (fact.agentID) startSubagent(*fact.agentID, fact.subject, c.at);
            break;
        case Kind::subagentFinished: finishSubagent(fact, c.at); break;
        case Kind::apiRetrying: apiError(fact.subject, c.status, c.at); break;
        case Kind::apiRecovered:
            if (turnAPIErrors_) {
                if (auto* item = find(*turnAPIErrors_)) item->outcome = Outcome::recovered;
            }
            break;
    }
}

// A turn ends with its fact; one that ends without (the agent idled a minute
// after a refused prompt, the session was ended) ends when the board says so.
void SessionTimeline::settle(const Session& after, double at) {
    if (turn_ && (after.state == SessionState::idle || after.state == SessionState::gone)) {
        closeTurn(Outcome::ended, "", at);
    }
}

// --- Items ------------------------------------------------------------------

TimelineItem* SessionTimeline::find(std::uint64_t id) {
    // IDs are handed out consecutively and items leave from the front, so the distance from the
    // front's ID is the index: with 40 in front, ID 43 is at index 3. An ID already dropped gives
    // null, which callers must expect.
    if (items_.empty() || id < items_.front().id || id > items_.back().id) return nullptr;
    return &items_[static_cast<std::size_t>(id - items_.front().id)];
}

TimelineItem& SessionTimeline::add(TimelineItem item) {
    item.id = nextID_++;
    items_.push_back(std::move(item));
    return items_.back();
}

void SessionTimeline::instant(TimelineKind kind, TimelineOutcome outcome, const std::string& label, double at) {
    add(TimelineItem{.kind = kind, .outcome = outcome, .start = at, .end = at, .label = cut(label)});
}

void SessionTimeline::close(std::uint64_t id, TimelineOutcome outcome, double at) {
    auto* item = find(id);
    // The first end wins: an item already closed keeps its time and outcome, and one dropped from
    // the front is skipped.
    if (!item || item->end) return;
    // An end told with an earlier time than the start gives a length of zero, not a negative one:
    // start 12.0 and end 11.5 are stored as 12.0 and 12.0.
    item->end = std::max(at, item->start);
    item->outcome = outcome;
}

void SessionTimeline::openTurn(double at) {
    // Keeps the ID rather than a pointer, since the item may be dropped while its turn is still
    // open.
    turn_ = add(TimelineItem{.kind = TimelineKind::turn, .start = at}).id;
    ++counts_.turns;
}

void SessionTimeline::closeTurn(TimelineOutcome outcome, const std::string& detail, double at) {
    // Calls of the main agent that had no result by the turn's end were cut
    // short; a subagent's go on (a background agent outlives the turn).
    std::erase_if(calls_, [&](const OpenEntry& entry) {
        if (entry.agentID) return false;
        close(entry.item, Outcome::interrupted, at);
        return true;
    });
    if (turnAPIErrors_) {
        // Only errors still retrying take the turn's outcome; recovered ones stay so. The outcome
        // is set directly because apiError gives the item an end at once, and close() ignores
        // items that have one.
        if (auto* errors = find(*turnAPIErrors_); errors && errors->outcome == Outcome::retrying) {
            errors->outcome = outcome == Outcome::finished ? Outcome::recovered
                              : outcome == Outcome::failed ? Outcome::failed
                                                           : Outcome::ended;
        }
        // Unlinked so that errors in the next turn start an item of their own.
        turnAPIErrors_.reset();
    }
    // Comes after the calls and errors, which are settled even when no turn is open.
    if (!turn_) return;
    if (auto* turn = find(*turn_)) {
        turn->detail = cut(detail);
        close(*turn_, outcome, at);
    }
    turn_.reset();
}

// The refused call never runs: it ends declined with its turn.
void SessionTimeline::declineTurn(const TurnFact& fact, double at) {
    std::erase_if(calls_, [&](const OpenEntry& entry) {
        if (!fact.callID || entry.callID != fact.callID) return false;
        close(entry.item, Outcome::declined, at);
        return true;
    });
    closeTurn(Outcome::declined, fact.subject, at);
}

void SessionTimeline::closeAll(TimelineOutcome outcome, double at) {
    closeTurn(outcome, "", at);
    if (compaction_) close(*compaction_, Outcome::ended, at);
    compaction_.reset();
    for (const auto& entry : calls_) close(entry.item, Outcome::interrupted, at);
    for (const auto& entry : waits_) close(entry.item, Outcome::dropped, at);
    for (const auto& entry : subagents_) close(entry.item, Outcome::ended, at);
    calls_.clear();
    subagents_.clear();
    if (!waits_.empty()) {
        waits_.clear();
        waitsChanged(at);
    }
}

void SessionTimeline::startCall(const TurnFact& fact, const Context& c) {
    // The main agent at work means a turn under way, as the board takes it.
    if (!fact.agentID && !turn_) openTurn(c.at);
    if (fact.agentID) startSubagent(*fact.agentID, c.agentType, c.at);
    auto& item = add(TimelineItem{.kind = TimelineKind::tool, .start = c.at, .label = cut(fact.subject),
                                  .tool = c.toolName, .agent = subagentItem(fact.agentID)});
    ++counts_.toolCalls;
    remember(calls_, OpenEntry{item.id, fact.callID, fact.agentID, fact.subject});
}

void SessionTimeline::finishCall(const TurnFact& fact, const Context& c) {
    const bool failed = fact.kind == Kind::callFailed;
    const Outcome outcome = !failed ? Outcome::ok : c.interrupt ? Outcome::interrupted : Outcome::failed;
    if (failed && !c.interrupt) ++counts_.failures;
    TimelineItem& item = endingCall(fact, c);
    // Sent to the background, it was only launched: it ran for no time we know.
    item.outcome = !failed && c.background ? Outcome::background : outcome;
    if (c.ran && !c.background) item.ran = c.ran;
    if (failed) item.detail = c.error;
}

void SessionTimeline::refuseCall(const TurnFact& fact, const Context& c) {
    TimelineItem& item = endingCall(fact, c);
    item.outcome = Outcome::refused;
    item.detail = c.reason;
}

// The open call a result or a refusal ends, by its id, else by its agent and
// subject; ended at `c.at`.
TimelineItem& SessionTimeline::endingCall(const TurnFact& fact, const Context& c) {
    auto found = std::find_if(calls_.rbegin(), calls_.rend(), [&](const OpenEntry& e) {
        return fact.callID ? e.callID == fact.callID : e.agentID == fact.agentID && e.label == fact.subject;
    });
    TimelineItem* item = nullptr;
    if (found != calls_.rend()) {
        item = find(found->item);
        calls_.erase(std::next(found).base());
    }
    if (!item || item->end) {
        // Its start was never seen (the hub started mid-call, or the hook was lost).
        ++counts_.toolCalls;
        item = &add(TimelineItem{.kind = TimelineKind::tool, .start = c.at, .label = cut(fact.subject),
                                 .tool = c.toolName, .agent = subagentItem(fact.agentID)});
    }
    item->end = std::max(c.at, item->start);
    return *item;
}

void SessionTimeline::startCompaction(const TurnFact& fact, const Context& c) {
    if (compaction_) close(*compaction_, Outcome::ended, c.at);
    compaction_ = add(TimelineItem{.kind = TimelineKind::compact, .start = c.at, .label = cut(fact.subject),
                                   .detail = c.sessionNow})
                      .id;
}

void SessionTimeline::finishCompaction(const TurnFact& fact, const Context& c) {
    auto* item = compaction_ ? find(*compaction_) : nullptr;
    compaction_.reset();
    if (!item || item->end) {
        // Its start was not told (an agent without "PreCompact", or a compacting "SessionStart").
        instant(TimelineKind::compact, Outcome::ok, fact.subject, c.at);
        items_.back().detail = c.sessionNow;
        return;
    }
    if (item->label.empty()) item->label = cut(fact.subject);
    item->end = std::max(c.at, item->start);
    item->outcome = Outcome::ok;
}

void SessionTimeline::startWait(const TurnFact& fact, const Context& c) {
    std::string label = fact.subject.empty() ? (c.question ? "a question" : "permission") : fact.subject;
    std::string tool = c.toolName;
    // The call it asks for knows its tool when the prompt does not say.
    for (const auto& entry : calls_) {
        if (fact.callID && entry.callID == fact.callID) {
            if (const auto* call = find(entry.item); call && tool.empty()) tool = call->tool;
        }
    }
    auto& item = add(TimelineItem{.kind = TimelineKind::wait, .start = c.at, .label = cut(label), .tool = tool,
                                  .agent = subagentItem(fact.agentID)});
    remember(waits_, OpenEntry{item.id, fact.callID, fact.agentID, fact.subject});
    waitsChanged(c.at);
}

void SessionTimeline::finishWait(const TurnFact& fact, TimelineOutcome outcome, const Context& c) {
    auto matches = [&](const OpenEntry& e) {
        // Stricter than for calls: if either side has a call ID both must have the same one, so an
        // answer without an ID cannot end a prompt that has one.
        if (fact.callID || e.callID) return e.callID == fact.callID;
        return e.agentID == fact.agentID && e.label == fact.subject;
    };
    auto found = std::find_if(waits_.begin(), waits_.end(), matches);
    // Unlike a call, a wait whose start was not seen gets no item, and the waiting time is
    // untouched.
    if (found == waits_.end()) return;
    if (auto* item = find(found->item)) {
        // A dropped wait was never answered, so it has no "how" to show.
        if (outcome != Outcome::dropped) item->detail = c.answeredHow;
        close(found->item, outcome, c.at);
    }
    waits_.erase(found);
    waitsChanged(c.at);
}

// The span of time something waits is counted once, however many wait together.
void SessionTimeline::waitsChanged(double at) {
    if (!waits_.empty()) {
        // A further wait keeps the first one's start. With one wait from 10 to 30 and another from
        // 20 to 50, the span runs from 10 to 50 and adds 40 seconds, not 50.
        if (!waitingSince_) waitingSince_ = at;
        return;
    }
    if (waitingSince_) counts_.waitingSeconds += std::max(0.0, at - *waitingSince_);
    waitingSince_.reset();
}

// Adds the span still running up to `now` without storing it, so it can be asked repeatedly and
// nothing is counted twice.
double SessionTimeline::waitingSeconds(double now) const {
    double seconds = counts_.waitingSeconds;
    if (waitingSince_) seconds += std::max(0.0, now - *waitingSince_);
    return seconds;
}

void SessionTimeline::startSubagent(const std::string& agentID, const std::string& type, double at) {
    // Called for each start, call and finish of a subagent, so an ID already open must not add a
    // second item.
    auto known = std::any_of(subagents_.begin(), subagents_.end(),
                             [&](const OpenEntry& e) { return e.agentID == agentID; });
    if (known) return;
    auto& item = add(TimelineItem{.kind = TimelineKind::subagent, .start = at,
                                  .label = cut(type.empty() ? std::string("subagent") : type)});
    remember(subagents_, OpenEntry{item.id, std::nullopt, agentID, type});
}

std::uint64_t SessionTimeline::subagentItem(const std::optional<std::string>& agentID) const {
    if (!agentID) return 0;
    auto found = std::find_if(subagents_.begin(), subagents_.end(),
                              [&](const OpenEntry& e) { return e.agentID == agentID; });
    return found == subagents_.end() ? 0 : found->item;
}

void SessionTimeline::finishSubagent(const TurnFact& fact, double at) {
    if (fact.agentID) {
        // Its calls without a result end with it.
        std::erase_if(calls_, [&](const OpenEntry& entry) {
            if (entry.agentID != fact.agentID) return false;
            close(entry.item, Outcome::interrupted, at);
            return true;
        });
        startSubagent(*fact.agentID, fact.subject, at);  // its start was not seen: it shows as a moment
    }
    auto found = std::find_if(subagents_.rbegin(), subagents_.rend(), [&](const OpenEntry& e) {
        return fact.agentID ? e.agentID == fact.agentID : e.label == fact.subject;
    });
    // Reached only without an agent ID: with one, startSubagent has just made sure that an entry
    // exists.
    if (found == subagents_.rend()) {
        instant(TimelineKind::subagent, Outcome::finished, fact.subject.empty() ? "subagent" : fact.subject, at);
        return;
    }
    // The type told at the end replaces the label, which may be the plain "subagent" if a call
    // opened the item without a type.
    if (auto* item = find(found->item); item && !fact.subject.empty()) item->label = cut(fact.subject);
    close(found->item, Outcome::finished, at);
    subagents_.erase(std::next(found).base());
}

// API errors are folded per turn: how many, the last cause and status.
void SessionTimeline::apiError(const std::string& cause, std::int32_t status, double at) {
    // Null as well when the turn's error item has been dropped; a fresh one then takes its place.
    TimelineItem* errors = turnAPIErrors_ ? find(*turnAPIErrors_) : nullptr;
    if (!errors) {
        errors = &add(TimelineItem{.kind = TimelineKind::apiError, .outcome = Outcome::retrying, .start = at});
        turnAPIErrors_ = errors->id;
    }
    ++errors->count;
    // The end moves along with every error, so the item spans from the first to the last one.
    errors->end = std::max(at, errors->start);
    errors->outcome = Outcome::retrying;
    errors->label = cut(cause);
    if (status != 0) errors->status = status;
    if (!turn_) turnAPIErrors_.reset();  // outside a turn there is nothing to fold into
}

// --- Bounds -------------------------------------------------------------------

bool SessionTimeline::dropOldest() {
    if (items_.empty()) return false;
    items_.pop_front();
    return true;
}

std::size_t SessionTimeline::dropEndedBefore(double before) {
    // Drops from the front only and stops at the first item that stays, even if later ones ended
    // earlier; removing from the middle would break the index arithmetic in find(). An item that
    // ended exactly at `before` is kept.
    std::size_t dropped = 0;
    // An item left open that long (its end was never told) goes by its start.
    while (!items_.empty() && items_.front().end.value_or(items_.front().start) < before) {
        items_.pop_front();
        ++dropped;
    }
    return dropped;
}

}  // namespace corvane
