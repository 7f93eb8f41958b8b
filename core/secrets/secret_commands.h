// Secrets a command line holds by their place, with no name of their own:
// - the word after an option that takes one: "--password •••", "--token •••",
//   "--api-key •••", "-storepass •••", "-passin pass:•••" (not after
//   "--password-stdin", "--token-file" or "--no-password", and not a path, a
//   host or a small number);
// - what well-known programs read a secret from: "mysql -p•••" (also
//   mysqldump, mariadb, …), "sshpass -p •••", "docker login -p •••" (podman,
//   helm, az, oc, cf, … login), "redis-cli -a •••", "mongosh -p •••",
//   "zip -P •••", "7z -p•••", "openssl -k •••", "ssh-keygen -N •••",
//   "ldapsearch -w •••";
// - positional secrets: "htpasswd -b file user •••", "vault login •••",
//   "aws configure set aws_secret_access_key •••" (and any "config set NAME
//   VALUE" whose name says secret), "gh secret set NAME --body •••".
// A command is read up to ; | & ( ) or a line break (not one escaped by a
// backslash), so a program's options never reach the next command; quotes
// only separate words, so a command inside `sh -c '…'` is read too.
#pragma once

#include <string_view>

#include "core/secrets/secret_spans.h"

namespace corvane {

void findCommandSecrets(std::string_view text, SecretSpans& spans);

}  // namespace corvane
