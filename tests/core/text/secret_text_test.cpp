#include "core/text/secret_text.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct Case {
    const char* name;
    const char* text;
    const char* expected;
};

// Real-looking commands: what stays and what is hidden.
const Case kCommands[] = {
    {"bearer header", R"(curl -H "Authorization: Bearer sk_live_51HqLyjWDarjtT1zdp7dc" https://api.stripe.com/v1/charges)",
     R"(curl -H "Authorization: Bearer •••" https://api.stripe.com/v1/charges)"},
    {"lower-case header, other scheme", R"(curl -H 'authorization: token 0123456789abcdef' https://api.github.com)",
     R"(curl -H 'authorization: token •••' https://api.github.com)"},
    {"basic credentials", R"(curl -H "Authorization: Basic dXNlcjpwYXNz" http://x)",
     R"(curl -H "Authorization: Basic •••" http://x)"},
    {"bearer without a header", "http GET api.local/me Bearer:eyJhbGciOiJIUzI1NiJ9 bearer eyJhbGciOiJIUzI1NiJ9.e30.x",
     "http GET api.local/me Bearer:eyJhbGciOiJIUzI1NiJ9 bearer •••"},
    {"api key header", R"(curl -H "X-Api-Key: 7f3c2a9e5b1d" -H 'x-cc-token: 0a1b2c3d' http://127.0.0.1:8787/status)",
     R"(curl -H "X-Api-Key: •••" -H 'x-cc-token: •••' http://127.0.0.1:8787/status)"},
    {"exported secret", "export AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY && aws s3 ls",
     "export AWS_SECRET_ACCESS_KEY=••• && aws s3 ls"},
    {"inline token", "GITHUB_TOKEN=abc123def456 gh release create v1.2.0", "GITHUB_TOKEN=••• gh release create v1.2.0"},
    {"quoted password", R"(PGPASSWORD="s3cr3t pass" psql -h db -U app)", R"(PGPASSWORD="•••" psql -h db -U app)"},
    {"option with a secret name", "mysql --user=root --password=hunter2 shop", "mysql --user=root --password=••• shop"},
    {"query parameter", "curl 'https://api.x.com/v2/items?access_token=AbC123&limit=5'",
     "curl 'https://api.x.com/v2/items?access_token=•••&limit=5'"},
    {"json member", R"(curl -d '{"username":"ann","password":"hunter2"}' http://x/login)",
     R"(curl -d '{"username":"ann","password":"•••"}' http://x/login)"},
    {"escaped json member", R"(echo "{\"api_key\": \"k-123\"}")", R"(echo "{\"api_key\": \"•••\"}")"},
    {"url password", "psql postgres://app:Sup3r-Secret@db.internal:5432/shop",
     "psql postgres://app:•••@db.internal:5432/shop"},
    {"curl user", "curl -u admin:letmein https://jenkins.local/api", "curl -u admin:••• https://jenkins.local/api"},
    {"stripe key alone", "stripe charges list --api-key sk_test_4eC39HqLyjWDarjtT1zdp7dc",
     "stripe charges list --api-key sk_test_•••"},
    {"github token alone", "git clone https://ghp_16C7e42F292c6912E7710c838347Ae178B4a@github.com/acme/app.git",
     "git clone https://ghp_•••@github.com/acme/app.git"},
    {"slack token", "slack-notify xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOp", "slack-notify xoxb-•••"},
    {"aws key id", "aws configure set aws_access_key_id AKIAIOSFODNN7EXAMPLE", "aws configure set aws_access_key_id AKIA•••"},
    {"anthropic key", "claude --key sk-ant-api03-abcdefghijklmnop", "claude --key sk-ant-•••"},
    {"a variable is no secret", R"(curl -H "Authorization: Bearer $TOKEN" -e API_KEY=$API_KEY x)",
     R"(curl -H "Authorization: Bearer $TOKEN" -e API_KEY=$API_KEY x)"},
    {"ordinary commands stay", "npm test -- checkout && git commit -m 'basic setup for author page'",
     "npm test -- checkout && git commit -m 'basic setup for author page'"},
    {"comparisons stay", R"(test "$KEY" == "x" && grep -n 'token==' src/auth.ts)",
     R"(test "$KEY" == "x" && grep -n 'token==' src/auth.ts)"},
    {"urls without a password stay", "curl https://user@example.com:8443/path?q=1 http://[::1]:8787/",
     "curl https://user@example.com:8443/path?q=1 http://[::1]:8787/"},
    {"words that only look alike stay", "sk-learn keyboard_layout=us AUTHOR=Ann ghp_short",
     "sk-learn keyboard_layout=us AUTHOR=Ann ghp_short"},
    {"other scripts around it", "käse TOKEN=ö€x 😀", "käse TOKEN=••• 😀"},
};

TEST(SecretText, HidesTheSecretPartOfRealLookingCommands) {
    for (const Case& c : kCommands) {
        SCOPED_TRACE(c.name);
        std::string once = redactSecrets(c.text);
        EXPECT_EQ(once, c.expected);
        EXPECT_EQ(redactSecrets(once), once) << "redacting again changed it";
    }
}

TEST(SecretText, NamesThatSaySecret) {
    struct NameCase {
        const char* name;
        bool secret;
    };
    const NameCase names[] = {
        {"API_KEY", true},         {"api_key", true},       {"apiKey", true},        {"APIKey", true},
        {"x-cc-token", true},      {"GITHUB_TOKEN", true},  {"client_secret", true}, {"dbPassword", true},
        {"--passwd", true},        {"Authorization", true}, {"auth", true},          {"oauth", true},
        {"PGPASS", false},         {"pass", true},          {"SESSION_COOKIE", true}, {"credentials", true},
        {"author", false},         {"keyboard_layout", false}, {"query", false},     {"name", false},
        {"file_path", false},      {"description", false}, {"tokenizer_model", true}, {"", false},
    };
    for (const NameCase& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(nameSaysSecret(n.name), n.secret);
    }
}

}  // namespace
}  // namespace corvane
