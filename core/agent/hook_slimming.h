// What of a native hook body leaves the agent's machine and what the hub
// keeps of one. A body carries far more than the board shows: a file's whole
// content, an edit's old and new text, a tool's output and error, the user's
// prompt, the model's answer. Only what a tile or the timeline uses is sent,
// journaled and shown, with secrets hidden; the forwarder slims before
// sending, and the hub slims every body it takes (and each journal line it
// replays) the same way, so a sender that posts whole bodies is safe too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/json_values.h"

namespace corvane {

// Every text kept is cut to this many bytes (on a character boundary).
inline constexpr std::size_t kKeptTextLimit = 300;
// The working directory is cut only past the longest path the system takes:
// its last folder names the session's tile.
inline constexpr std::size_t kPathLimit = 4096;
// Of "error" and "error_details" only the first line is kept, cut to this.
inline constexpr std::size_t kErrorLineLimit = 200;

// Slims `body`, a hook body's object, in place:
// - of the top level only the keys the hub reads and the agent's common keys
//   (session, event, working directory, mode, agent, tool name and id, the
//   notification's type, title and message, the cause of a stop, …) stay, each
//   a text, number or boolean ("tools" and "tokens": objects of those);
// - of "tool_input" only the tool's subject keys (core/agent/tool_subject.h)
//   that hold a text, and "run_in_background" when it is a boolean;
// - of "error" and "error_details" only the first line;
// - in every text but the ids, secrets are hidden (core/secrets/secret_text.h;
//   in an error's line also the long random words it quotes), and then it is
//   cut to kKeptTextLimit bytes (error lines kErrorLineLimit, the working
//   directory kPathLimit).
// Ids ("session_id", "tool_use_id", …) are never cut: a cut id would name
// another session or call. Slimming a slimmed body changes nothing.
void slimHookObject(Json& body);

// `bytes` read as a hook body's object and slimmed; none when they are not a
// JSON object. The members slimming drops are checked but never built.
std::optional<Json> readSlimHookObject(std::string_view bytes);

// `body` slimmed, as compact JSON; none when `body` is not a JSON object or
// its slimmed form is longer than `limit` bytes.
std::optional<std::string> slimHookBody(std::string_view body, std::size_t limit);

}  // namespace corvane
