// Secrets inside texts the board shows: a running command often carries one
// (a bearer token in a header, an exported key, a URL with a password), and a
// tile shows every screen its first characters. The secret part is replaced
// with "•••" before anything keeps or shows the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// What stands in for a hidden secret.
inline constexpr std::string_view kHiddenSecret = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";  // "•••"

// What a text is. An error quotes what it failed on (a key it refused, a
// token in a request it echoes) without a name that says what it is, so in
// an error a long word that looks random is hidden too.
enum class TextKind { ordinary, error };

// True when a name (an environment variable, an option, a header, a JSON key)
// says that its value is a secret: one of its words (split at punctuation and
// at lower-to-upper case changes) holds "token", "secret", "passw" or
// "credential", ends in "key" or "auth", is "pwd", "pass", "passphrase",
// "cookie", "jwt", "sig" or "signature", or begins with "authori" or "authent"
// ("API_KEY", "x-cc-token", "dbPassword", "Authorization", "X-Amz-Signature";
// not "author" or "keyboard_layout").
bool nameSaysSecret(std::string_view name);

// `text` with the secret part of each of these replaced by kHiddenSecret:
// - by name: the credentials of an Authorization header and of "Bearer
//   <token>", and of "Basic <credentials>" when they look encoded; the value
//   of NAME=value, `NAME: value` and `"NAME": "value"` when the name says
//   secret (also a URL's query: "?X-Amz-Signature=•••", "&jwt=•••"; a value
//   that only refers to a variable, "$TOKEN", stays); `-u user:password`
//   keeps the user;
// - by shape: well-known keys after their prefix ("sk_live_•••", "ghp_•••",
//   "xoxb-•••", "AKIA•••", a JSON Web Token's "eyJ•••"), and a private key's
//   PEM block between its BEGIN and END lines (core/secrets/secret_key_shapes.h);
// - in a URL: the password, a user that is a token, and the key in the path
//   of a webhook or a bot (core/secrets/secret_urls.h);
// - by place on a command line: the word after an option that takes a secret
//   ("--password •••"), and the options and positional words well-known
//   programs read one from ("mysql -p•••", "sshpass -p •••", "vault login •••",
//   core/secrets/secret_commands.h);
// - by the words before it: SQL's PASSWORD '•••' and IDENTIFIED BY '•••', and
//   "token •••" where the word after looks made up (core/secrets/secret_phrases.h);
// - in an error, also long words that look random.
// Parts found by several rules are hidden as one. Everything else stays byte
// for byte, and redacting again changes nothing.
std::string redactSecrets(std::string_view text, TextKind kind = TextKind::ordinary);

// `text` redacted, then cut to at most `limit` bytes on a character boundary
// (core/text/unicode_text.h). Hidden first, so no secret is cut short enough
// to pass unseen; a cut can still leave a new shape at the end (a key's
// prefix now followed by exactly its length), so it is hidden and cut again
// until nothing changes, and doing this to its own result changes nothing.
std::string redactedPrefix(std::string_view text, std::size_t limit, TextKind kind = TextKind::ordinary);

}  // namespace corvane
