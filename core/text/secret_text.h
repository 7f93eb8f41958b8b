// Secrets inside texts the board shows: a running command often carries one
// (a bearer token in a header, an exported key, a URL with a password), and a
// tile shows every screen its first characters. The secret part is replaced
// with "•••" before anything keeps or shows the text.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// What stands in for a hidden secret.
inline constexpr std::string_view kHiddenSecret = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";  // "•••"

// True when a name (an environment variable, an option, a header, a JSON key)
// says that its value is a secret: one of its words (split at punctuation and
// at lower-to-upper case changes) holds "token", "secret", "passw" or
// "credential", ends in "key" or "auth", is "pwd", "pass" or "cookie", or
// begins with "authori" or "authent" ("API_KEY", "x-cc-token", "dbPassword",
// "Authorization"; not "author" or "keyboard_layout").
bool nameSaysSecret(std::string_view name);

// `text` with the secret part of each of these replaced by kHiddenSecret:
// - the credentials of an Authorization header and of "Bearer <token>", and of
//   "Basic <credentials>" when they look encoded; `-u user:password` keeps the user;
// - the value of NAME=value, `NAME: value` and `"NAME": "value"` when the name
//   says secret (a value that only refers to a variable, "$TOKEN", stays);
// - well-known key shapes after their prefix: "sk_live_•••", "ghp_•••",
//   "xoxb-•••", "AKIA•••" and the like;
// - the password of a URL ("postgres://app:•••@db/shop").
// Everything else stays byte for byte, and redacting again changes nothing.
std::string redactSecrets(std::string_view text);

}  // namespace corvane
