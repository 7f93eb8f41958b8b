// Secrets told by the words before them, or by their own look: SQL's
// PASSWORD '…' and IDENTIFIED BY '…', prose such as "the token is …" in a
// query, and in an error the long random words it quotes.
#pragma once

#include <string_view>

#include "core/secrets/secret_spans.h"

namespace corvane {

// After "password", "passwd", "passphrase", "pwd", "token", "secret", "api
// key" (also "apikey", "api-key", "api_key"), "access key" or "secret key"
// (in any case, as a word of its own), a blank and maybe "is", "=" or ":": a
// quoted value, or a word that looks made up (letters and digits mixed:
// "token 9f8e7d6c5b4a", not "token limit" or "secret app-tls"); and the quoted
// value of SQL's "IDENTIFIED [WITH plugin] BY '…'" and "SET PASSWORD FOR user
// = '…'". Paths stay ("grep -rn token src/auth.ts").
void findSecretPhrases(std::string_view text, SecretSpans& spans);

// Words of at least 20 characters that look random: upper and lower case and
// digits changing often ("wJalrXUtnFEMI/K7MDENG…"), or 32 and more hex digits.
// A UUID, a name in camel case ("Http2ServerConfiguration") and the agent's
// own ids ("req_…", "msg_…", "toolu_…") stay. For errors, which quote what
// they failed on without saying what it is.
void findRandomWords(std::string_view text, SecretSpans& spans);

}  // namespace corvane
