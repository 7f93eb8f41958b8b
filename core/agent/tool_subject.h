// Which keys of a tool's input say what the call does. The forwarder and the
// hub keep only these of a tool's input, and a tile names the call by the
// first of them; one rule for both, so what is shown is always what was kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/text/json_values.h"

namespace corvane {

// The subject keys of a call of `tool` with `input`, most telling first:
// - Bash: "command", "description";
// - Read, Write, Edit, MultiEdit, NotebookEdit: "file_path", "notebook_path";
// - Grep, Glob: "pattern", "path";
// - WebFetch: "url"; WebSearch: "query";
// - Task, Agent (a subagent): "description", "subagent_type";
// - any other tool (an MCP tool's "mcp__server__tool" above all): the one key
//   of `input` with a non-empty text that names what the call does: "query",
//   "sql", "title", "name", "path", … in that order, else the first (by name)
//   ending in one of those words ("repo_name", "pageUrl"); never a key whose
//   name says secret ("api_key", "token", "password", "auth"). Empty when
//   none fits: the call is then known by the tool's name alone.
std::vector<std::string> toolSubjectKeys(std::string_view tool, const Json& input);

// True for the subject keys that hold a file's path (shown relative to the
// session's working directory).
bool isPathSubject(std::string_view key);

}  // namespace corvane
