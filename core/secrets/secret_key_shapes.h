// Secrets known by their own shape, wherever they stand: keys whose prefix
// names their issuer ("sk_live_…", "ghp_…", "xoxb-…", "AKIA…"), JSON Web
// Tokens, and private keys in their PEM block.
#pragma once

#include <string_view>

#include "core/secrets/secret_spans.h"

namespace corvane {

// The body of each well-known key after its prefix, which stays to say what
// kind of key was there ("ghp_•••"); a JSON Web Token after its "eyJ".
void findKeyShapes(std::string_view text, SecretSpans& spans);

// What lies between "-----BEGIN … PRIVATE KEY-----" and its "-----END",
// or to the end of the text when the block was cut off; both lines stay.
void findPrivateKeyBlocks(std::string_view text, SecretSpans& spans);

// True when `value` is a whole well-known key, or its prefix and the mark: the
// key rule hides its body and keeps the prefix, so a rule that would hide the
// whole value leaves it to that one.
bool isKeyShaped(std::string_view value);

}  // namespace corvane
