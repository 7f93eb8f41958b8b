// What the hook forwarder sends of a native hook body. The board needs only a
// few keys, while a body can be large and private: a tool's whole output, a
// file's content, the user's prompt, the model's answer. What is sent is
// journaled, and a body over the hub's limit is refused and lost.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Every text in "tool_input" is cut to this many bytes.
inline constexpr std::size_t kToolInputTextLimit = 1000;

// The body to post, as compact JSON: without "tool_response", "prompt",
// "last_assistant_message" and "permission_suggestions", every text in
// "tool_input" cut to kToolInputTextLimit bytes on a character boundary, and
// every other key kept. Should that still exceed `limit` bytes, "tool_input"
// keeps only its top-level texts cut shorter, and then only the keys the hub
// reads stay. None when `body` is not a JSON object, or nothing fits.
std::optional<std::string> slimHookBody(std::string_view body, std::size_t limit);

}  // namespace corvane
