// The timeline in words, for the terminal: the sessions as a table, one
// session's items as aligned lines with durations, and which session a few
// typed letters mean. Reads the JSON forms the hub serves, so the verbs print
// what any client would get. Every text from the hub is shown with what a
// terminal would act on escaped (core/text/terminal_text.h), so an item or a
// row stays one line.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/text/json_values.h"

namespace corvane {

// How a time is shown ("14:05:09"); the terminal's verbs give local time.
using ClockText = std::function<std::string(double secondsSince1970)>;

// "0 s", "42 s", "3 min 5 s", "2 h 10 min".
std::string durationText(double seconds);

// One item as a line of its own: "Bash: npm test · 42 s · failed: exit code 1".
// An open item's duration runs to `now`.
std::string itemText(const Json& item, double now);

// A header (label, folder, state, counts) and one line per item, oldest first:
// time, kind, duration and what it was, in aligned columns. `timeline` is the
// form GET /api/sessions/{id}/timeline gives.
std::string timelineText(const Json& timeline, const ClockText& clock);

// One row per session, under a heading: id (its first 8 characters), label,
// state, last seen, turns, tool calls, failures, API stops, time waiting on
// you, cost.
// `list` is the form GET /api/sessions gives.
std::string sessionsTable(const Json& list, const ClockText& clock);

// The session `wanted` names in `list`: its id, a unique start of one, or its
// label (or a unique start of one); the most recently seen when `wanted` is
// empty. Otherwise an empty id and why not, naming the candidates when there
// are several.
struct SessionPick {
    std::string id;
    std::string failure;
};
SessionPick pickSession(const Json& list, std::string_view wanted);

}  // namespace corvane
