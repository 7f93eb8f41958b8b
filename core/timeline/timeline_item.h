// One thing a session did, from its start to (once closed) its end: a turn, a
// tool call, a wait for the user, a subagent, a compaction, the API errors of
// a turn, a turn's stop on an API error, or the session starting and ending. Only what a tile already shows
// is kept: the call's subject, never its input, output or the prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/json_values.h"

namespace corvane {

enum class TimelineKind : std::uint8_t { turn, tool, wait, subagent, compact, apiError, session, stop };

// How an item ended; `open` while it has not. Which kinds take which:
//   turn      finished, failed, interrupted, declined, ended (no Stop came)
//   tool      ok, failed, interrupted, declined, refused (by the auto mode),
//             background (its result came at launch: it may still run)
//   wait      answered, declined, dropped (ended with its turn or subagent)
//   subagent  finished, ended
//   apiError  retrying, recovered, failed (the turn stopped on it), ended
//   compact   ok, ended (its end was not told)
//   session   started, resumed, ended;  stop: failed
enum class TimelineOutcome : std::uint8_t {
    open,
    ok,
    finished,
    failed,
    interrupted,
    declined,
    answered,
    dropped,
    ended,
    retrying,
    recovered,
    started,
    resumed,
    refused,
    background,
};

struct TimelineItem {
    std::uint64_t id = 0;  // the session's own count, in order of start
    TimelineKind kind = TimelineKind::turn;
    TimelineOutcome outcome = TimelineOutcome::open;
    std::uint32_t count = 0;  // apiError: the errors folded into it
    std::int32_t status = 0;  // apiError: the last HTTP status, 0 when none was told
    double start = 0;         // seconds since 1970
    std::optional<double> end;
    // tool: how long it ran by the agent's own measure ("duration_ms"),
    // seconds; the span from start to end also holds any wait for permission.
    std::optional<double> ran;
    // tool: the tile's activity ("Bash: npm test"); wait: what waits; subagent:
    // its type; apiError and stop: the cause ("API overloaded"); session: the
    // start's source or the end's reason; compact: what set it off.
    std::string label;
    std::string tool;  // tool and wait: the tool's name
    // tool: the error's first line, or why the auto mode refused it; turn:
    // the call the user stopped or declined; wait: how it was answered
    // ("allowed", "by you", "by a rule"); session resumed and compact: the
    // model and context use then ("Claude Sonnet 4.5 · 43% context").
    std::string detail;
    // tool and wait: the item of the subagent that made the call; 0 for the
    // main agent's own (and for a subagent whose start was never seen).
    std::uint64_t agent = 0;

    bool operator==(const TimelineItem&) const = default;
};

std::string_view toText(TimelineKind kind);        // "api_error" for apiError
std::string_view toText(TimelineOutcome outcome);

// {"id", "kind", "start", "end"?, "label", "outcome", "tool"?, "detail"?,
// "count"?, "status"?, "duration_ms"?, "agent"?}: times in the hub's ISO
// form, empty texts and the main agent's 0 left out.
Json toJson(const TimelineItem& item);

}  // namespace corvane
