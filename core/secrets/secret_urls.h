// Secrets a URL carries in its own parts: the user information before its
// host, and the path of a webhook or a bot, where the path is the key.
// (A secret in a query, "?X-Amz-Signature=…", is a NAME=value the
// assignment rule hides.)
#pragma once

#include <string_view>

#include "core/secrets/secret_spans.h"

namespace corvane {

// "scheme://user:password@host": the password; and a user that is a token
// ("https://<40 hex digits>@github.com"), while a plain user name stays
// ("https://ann@example.com"). A well-known key is left to the key rule.
void findUrlUserSecrets(std::string_view text, SecretSpans& spans);

// The secret part of webhook and bot addresses: hooks.slack.com/services/•••,
// api.telegram.org/bot•••/sendMessage, discord.com/api/webhooks/•••, and
// those of Microsoft Teams, Zapier, IFTTT and ntfy.sh.
void findWebhookSecrets(std::string_view text, SecretSpans& spans);

}  // namespace corvane
