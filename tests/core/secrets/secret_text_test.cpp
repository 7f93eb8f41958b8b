#include "core/secrets/secret_text.h"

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

// A secret planted in a real-looking text: none of its bytes may be shown
// (no 8 of them in a row), and what a reader needs of the text stays.
struct Planted {
    const char* name;
    const char* text;
    const char* secret;
    const char* kept;
    TextKind kind = TextKind::ordinary;
};

// Forms that the rules by name and by key shape catch.
const Planted kNamedAndShaped[] = {
    {"bearer header", R"(curl -H "Authorization: Bearer 8Qm2ZxLr5Tq9Wv3Ny7Kb" https://api.acme.io/v1/orders)",
     "8Qm2ZxLr5Tq9Wv3Ny7Kb", R"(-H "Authorization: Bearer •••" https://api.acme.io/v1/orders)"},
    {"token scheme", "curl -H 'authorization: token 5f1c0d9e8b7a6f5e4d3c' https://api.github.com/user",
     "5f1c0d9e8b7a6f5e4d3c", "'authorization: token •••' https://api.github.com/user"},
    {"basic credentials", R"(curl -H "Authorization: Basic YWRtaW46czNjcjN0UGFzcw==" http://jenkins.local/api/json)",
     "YWRtaW46czNjcjN0UGFzcw==", R"("Authorization: Basic •••" http://jenkins.local/api/json)"},
    {"proxy credentials", "curl -H 'Proxy-Authorization: Basic cHJveHk6UHIweHlQYXNz' http://intranet/",
     "cHJveHk6UHIweHlQYXNz", "'Proxy-Authorization: Basic •••' http://intranet/"},
    {"bearer in a line", "http GET api.local/me bearer eyJhbGciOiJIUzI1NiJ9.e30.Xq7Lm2Zr",
     "eyJhbGciOiJIUzI1NiJ9.e30.Xq7Lm2Zr", "http GET api.local/me bearer •••"},
    {"fetch headers", R"js(node -e "fetch(u, {headers: {\"Authorization\": \"Bearer Fq2Lx8Zm5Wr1Tb\"}})")js",
     "Fq2Lx8Zm5Wr1Tb", R"js(node -e "fetch(u, {headers: {\"Authorization\": \"•••\"}})")js"},
    {"api key header", R"(curl -H "X-Api-Key: 7f3c2a9e5b1d4c8f" https://api.acme.io/v2/items)", "7f3c2a9e5b1d4c8f",
     R"("X-Api-Key: •••" https://api.acme.io/v2/items)"},
    {"auth token header", "curl -H 'X-Auth-Token: Ax9Lq2Wm7Zr4' https://object.store/v1/AUTH_acme",
     "Ax9Lq2Wm7Zr4", "'X-Auth-Token: •••' https://object.store/v1/AUTH_acme"},
    {"hub token header", "curl -H 'x-cc-token: 0a1b2c3d4e5f6a7b' http://127.0.0.1:8787/status", "0a1b2c3d4e5f6a7b",
     "'x-cc-token: •••' http://127.0.0.1:8787/status"},
    {"cookie header", R"(curl -H "Cookie: session=Sx4Kq9Lm2Wz7" https://shop.local/cart)", "Sx4Kq9Lm2Wz7",
     R"("Cookie: •••" https://shop.local/cart)"},
    {"exported secret", "export AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY && aws s3 ls",
     "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "export AWS_SECRET_ACCESS_KEY=••• && aws s3 ls"},
    {"quoted export", R"(export OPENAI_API_KEY="Oa7Kx2Lm9Qz4Wv" && python eval.py)", "Oa7Kx2Lm9Qz4Wv",
     R"(export OPENAI_API_KEY="•••" && python eval.py)"},
    {"inline token", "GITHUB_TOKEN=abc123def456ghi gh release create v1.2.0", "abc123def456ghi",
     "GITHUB_TOKEN=••• gh release create v1.2.0"},
    {"quoted password", R"(PGPASSWORD="s3cr3t pass" psql -h db -U app)", "s3cr3t pass", R"(PGPASSWORD="•••" psql -h db -U app)"},
    {"container environment", "docker run -e DB_PASSWORD=Db8pW2xQ -e DB_HOST=db app:latest", "Db8pW2xQ",
     "-e DB_PASSWORD=••• -e DB_HOST=db app:latest"},
    {"terraform variable", "TF_VAR_db_password=Tf4Vq9Lm2 terraform apply -auto-approve", "Tf4Vq9Lm2",
     "TF_VAR_db_password=••• terraform apply -auto-approve"},
    {"written to .env", R"(echo "STRIPE_SECRET_KEY=Sk9Lq2Wm7Zr4Tx" >> .env)", "Sk9Lq2Wm7Zr4Tx",
     R"(echo "STRIPE_SECRET_KEY=•••" >> .env)"},
    {"option with equals", "mysql --user=root --password=hunter2x shop", "hunter2x", "mysql --user=root --password=••• shop"},
    {"download password", "wget --http-user=ann --http-password=Wg7Lx2Qm https://files.acme.io/dump.sql.gz",
     "Wg7Lx2Qm", "--http-password=••• https://files.acme.io/dump.sql.gz"},
    {"registry secret", "kubectl create secret docker-registry regcred --docker-username=ci --docker-password=Kd7Lq2Wx",
     "Kd7Lq2Wx", "--docker-username=ci --docker-password=•••"},
    {"literal secret", "kubectl create secret generic db --from-literal=password=Kb5Zq8Lm2", "Kb5Zq8Lm2",
     "kubectl create secret generic db --from-literal=password=•••"},
    {"app setting", "heroku config:set API_KEY=Hk3Lq8Zm2Wx7 -a shop-api", "Hk3Lq8Zm2Wx7",
     "heroku config:set API_KEY=••• -a shop-api"},
    {"query parameter", "curl 'https://api.x.com/v2/items?access_token=AbC123xYz789&limit=5'", "AbC123xYz789",
     "?access_token=•••&limit=5'"},
    {"json member", R"(curl -d '{"username":"ann","password":"hunter2x"}' http://x/login)", "hunter2x",
     R"({"username":"ann","password":"•••"})"},
    {"json client secret", R"(curl -d '{"client_id":"web","client_secret":"Cs8Lq2Wm7Zr4"}' https://auth.acme.io/token)",
     "Cs8Lq2Wm7Zr4", R"({"client_id":"web","client_secret":"•••"})"},
    {"escaped json member", R"(echo "{\"api_key\": \"k-123abc456\"}")", "k-123abc456", R"(echo "{\"api_key\": \"•••\"}")"},
    {"url password", "psql postgres://app:Sup3r-Secret@db.internal:5432/shop", "Sup3r-Secret",
     "psql postgres://app:•••@db.internal:5432/shop"},
    {"mongodb url", R"(mongosh "mongodb+srv://ann:Mg7Lq2Wx9@cluster0.acme.mongodb.net/shop")", "Mg7Lq2Wx9",
     "mongodb+srv://ann:•••@cluster0.acme.mongodb.net/shop"},
    {"redis url without a user", "redis-cli -u redis://:Rd4Kq9Lm@cache.internal:6379/0 PING", "Rd4Kq9Lm",
     "redis://:•••@cache.internal:6379/0 PING"},
    {"amqp url", "celery -A shop worker -b amqp://shop:Am5Qx8Lz@mq.internal:5672//", "Am5Qx8Lz",
     "amqp://shop:•••@mq.internal:5672//"},
    {"gitlab clone", "git clone https://oauth2:glpat-Gx8Lq2Wm7Zr4Tb9Yv3Nc@gitlab.com/acme/app.git",
     "Gx8Lq2Wm7Zr4Tb9Yv3Nc", "https://oauth2:•••@gitlab.com/acme/app.git"},
    {"curl user", "curl -u admin:letmein42 https://jenkins.local/api", "letmein42", "curl -u admin:••• https://jenkins.local/api"},
    {"curl long user", "curl --user deploy:Cu7Lx2Qm https://nexus.local/repository/", "Cu7Lx2Qm",
     "curl --user deploy:••• https://nexus.local/repository/"},
    {"stripe test key", "stripe charges list --api-key sk_test_4eC39HqLyjWDarjtT1zdp7dc", "4eC39HqLyjWDarjtT1zdp7dc",
     "stripe charges list --api-key sk_test_•••"},
    {"stripe live key", "stripe listen --forward-to localhost:4242 --api-key sk_live_51HqLyjWDarjtT1zdp7dc",
     "51HqLyjWDarjtT1zdp7dc", "--api-key sk_live_•••"},
    {"stripe restricted key", "STRIPE=rk_live_51Hq8Lm2Zr4Wv rails s", "51Hq8Lm2Zr4Wv", "rk_live_•••"},
    {"stripe webhook secret", "stripe trigger payment_intent.succeeded whsec_Wh7Lq2Zm9Xr4Tb", "Wh7Lq2Zm9Xr4Tb",
     "payment_intent.succeeded whsec_•••"},
    {"github token in a url", "git clone https://ghp_16C7e42F292c6912E7710c838347Ae178B4a@github.com/acme/app.git",
     "16C7e42F292c6912E7710c838347Ae178B4a", "https://ghp_•••@github.com/acme/app.git"},
    {"github fine-grained token", "gh auth login --with-token < github_pat_11ABCDEFG0Zq7Lm2Xr4Wv9Tb3Nc8",
     "11ABCDEFG0Zq7Lm2Xr4Wv9Tb3Nc8", "gh auth login --with-token < github_pat_•••"},
    {"github oauth token", "gh api user -H 'X-GitHub-Api-Version: 2022-11-28' gho_Go7Lq2Zm9Xr4Tb8Yv3Nc6Wd",
     "Go7Lq2Zm9Xr4Tb8Yv3Nc6Wd", "gh api user -H 'X-GitHub-Api-Version: 2022-11-28' gho_•••"},
    {"slack bot token", "slack-notify xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOp",
     "123456789012-1234567890123-AbCdEfGhIjKlMnOp", "slack-notify xoxb-•••"},
    {"slack user token", "curl -F token=$T https://slack.com/api/auth.test xoxp-2222222222-3333333333-Zq7Lm2",
     "2222222222-3333333333-Zq7Lm2", "https://slack.com/api/auth.test xoxp-•••"},
    {"aws key id", "aws configure set aws_access_key_id AKIAIOSFODNN7EXAMPLE", "IOSFODNN7EXAMPLE",
     "aws configure set aws_access_key_id AKIA•••"},
    {"aws session key id", "echo ASIAZ7QL2MX4WV9TB3NC is the temporary key", "Z7QL2MX4WV9TB3NC", "echo ASIA••• is the temporary key"},
    {"anthropic key", "claude --key sk-ant-api03-abcdefghijklmnop", "api03-abcdefghijklmnop", "claude --key sk-ant-•••"},
};

// Forms that the rules by place, by URL part and by the words before them
// catch, in each place the hub keeps a text.
const Planted kByPlace[] = {
    {"mysql glued password", "mysql -u root -pTq8wLm2Zr -h db shop", "Tq8wLm2Zr", "mysql -u root -p••• -h db shop"},
    {"password as the next word", "./scripts/deploy.sh --env prod --password Hx7Vq2mPz9Lk --yes", "Hx7Vq2mPz9Lk",
     "./scripts/deploy.sh --env prod --password ••• --yes"},
    {"registry login", "docker login -u ci-bot -p Dk3rPw9Qm1Zx registry.acme.io", "Dk3rPw9Qm1Zx",
     "docker login -u ci-bot -p ••• registry.acme.io"},
    {"sshpass", "sshpass -p 'Sp4ss-W0rd!x' ssh deploy@10.0.4.12 uptime", "Sp4ss-W0rd!x",
     "sshpass -p '•••' ssh deploy@10.0.4.12 uptime"},
    {"redis password", "redis-cli -h cache.internal -a Rd7kPq2WxZ9v --no-auth-warning INFO", "Rd7kPq2WxZ9v",
     "redis-cli -h cache.internal -a ••• --no-auth-warning INFO"},
    {"htpasswd batch", "htpasswd -bc /etc/nginx/.htpasswd admin Ht8pW2xQz5", "Ht8pW2xQz5",
     "htpasswd -bc /etc/nginx/.htpasswd admin •••"},
    {"aws secret setting", "aws configure set aws_secret_access_key wJalrXUtnFEMI/K7MDENG/bPxRfiCYzEXAMPLE --profile prod",
     "wJalrXUtnFEMI/K7MDENG/bPxRfiCYzEXAMPLE", "aws configure set aws_secret_access_key ••• --profile prod"},
    {"vault token", "vault login hvs.CAESIJq7xZ2mK9pLw4Rt8Yb3Nc6Vd", "hvs.CAESIJq7xZ2mK9pLw4Rt8Yb3Nc6Vd", "vault login •••"},
    {"repository secret", R"(gh secret set STRIPE_KEY --body "Gs5eCr3tBody9Qx" --repo acme/shop)", "Gs5eCr3tBody9Qx",
     R"(gh secret set STRIPE_KEY --body "•••" --repo acme/shop)"},
    {"token as a url's user", "git push https://3f9a8c2e7b1d4a6f9e0c5b8a7d2f1e3c4b5a6d7e@github.com/acme/app.git main",
     "3f9a8c2e7b1d4a6f9e0c5b8a7d2f1e3c4b5a6d7e", "git push https://•••@github.com/acme/app.git main"},
    {"signed s3 url",
     "curl -o q3.pdf 'https://acme.s3.amazonaws.com/q3.pdf?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Expires=900&"
     "X-Amz-Signature=9c1e0b7a4d2f8e6c3b5a7d9f1e2c4b6a8d0f2e4c'",
     "9c1e0b7a4d2f8e6c3b5a7d9f1e2c4b6a8d0f2e4c", "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Expires=900&X-Amz-Signature=•••'"},
    {"token in a query",
     "open 'https://grafana.acme.io/d/ops?orgId=1&jwt=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJvcHMifQ.Jq8v2XcLm4Pz'",
     "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJvcHMifQ.Jq8v2XcLm4Pz", "https://grafana.acme.io/d/ops?orgId=1&jwt=•••'"},
    {"slack webhook", "curl -X POST -d @msg.json https://hooks.slack.com/services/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",
     "Wq3Zx8Lm2Pk9Rt5Yv7Nb4Hc6", "curl -X POST -d @msg.json https://hooks.slack.com/services/•••"},
    {"telegram bot", "curl -s https://api.telegram.org/bot7312456890:AAHq3Zx8Lm2Pk9Rt5Yv7Nb4Hc6Jd1Fe0Gs/sendMessage -d chat_id=42",
     "AAHq3Zx8Lm2Pk9Rt5Yv7Nb4Hc6Jd1Fe0Gs", "https://api.telegram.org/bot•••/sendMessage -d chat_id=42"},
    {"private key block",
     R"(echo -e "-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA7q3Zx8Lm2Pk9Rt5Yv7Nb\n-----END RSA PRIVATE KEY-----" > deploy.pem)",
     "MIIEpAIBAAKCAQEA7q3Zx8Lm2Pk9Rt5Yv7Nb",
     R"(echo -e "-----BEGIN RSA PRIVATE KEY-----\n•••\n-----END RSA PRIVATE KEY-----" > deploy.pem)"},
    {"sql password", R"(psql -h db -U postgres -c "ALTER USER app WITH PASSWORD 'Pg9xQ2mLz7Wk'")", "Pg9xQ2mLz7Wk",
     R"(-c "ALTER USER app WITH PASSWORD '•••'")"},
    {"a query's token", "find the sessions whose token 9f8e7d6c5b4a3921 expired", "9f8e7d6c5b4a3921",
     "find the sessions whose token ••• expired"},
    {"a plain key in an error", "Error: upstream refused key Zq7RkP2mXv9TbW4nLc8YhJ3d (401 Unauthorized)",
     "Zq7RkP2mXv9TbW4nLc8YhJ3d", "Error: upstream refused key ••• (401 Unauthorized)", TextKind::error},
    {"a permission prompt's command", "kubectl --token Kt5bQ8zLm2Xw9Pv get pods -n prod", "Kt5bQ8zLm2Xw9Pv",
     "kubectl --token ••• get pods -n prod"},
    {"a notification's text", "Claude needs your permission to post to https://discord.com/api/webhooks/1201384756/Dc8Qz2Lm5Xw9Pv3Rt7Yb",
     "Dc8Qz2Lm5Xw9Pv3Rt7Yb", "Claude needs your permission to post to https://discord.com/api/webhooks/•••"},
    {"sql identified by", R"(mysql -e "CREATE USER 'app'@'%' IDENTIFIED BY 'My5qlPw7Zx'")", "My5qlPw7Zx",
     R"(CREATE USER 'app'@'%' IDENTIFIED BY '•••')"},
};

// More of those shapes, as they also come.
const Planted kShapesAsTheyAlsoCome[] = {
    {"a cut-off private key", "cat > key.pem <<'EOF'\n-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC",
     "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC", "<<'EOF'\n-----BEGIN PRIVATE KEY-----\n•••"},
    {"mysqldump with a quoted glued password", "mysqldump -uroot -p'Md7Lq2Wx' shop | gzip > shop.sql.gz", "Md7Lq2Wx",
     "mysqldump -uroot -p'•••' shop | gzip > shop.sql.gz"},
    {"mysql inside a container", "docker exec -i db sh -c 'mysql -uroot -pDc9Lq2Wm shop < /dump.sql'", "Dc9Lq2Wm",
     "sh -c 'mysql -uroot -p••• shop < /dump.sql'"},
    {"continued on the next line", "mysql -h db.internal \\\n  -u app -pCn4Lx8Qz shop", "Cn4Lx8Qz", "-u app -p••• shop"},
    {"azure login", "az login --service-principal -u 7f3c2a9e -p Az7Lq2Wm9Xr --tenant acme.onmicrosoft.com", "Az7Lq2Wm9Xr",
     "-u 7f3c2a9e -p ••• --tenant acme.onmicrosoft.com"},
    {"htpasswd to standard output", "htpasswd -nbB admin Hn5Kq8Lz", "Hn5Kq8Lz", "htpasswd -nbB admin •••"},
    {"keytool store password", "keytool -importcert -keystore app.jks -storepass Ks7Lq2Wm -file ca.crt", "Ks7Lq2Wm",
     "-keystore app.jks -storepass ••• -file ca.crt"},
    {"openssl pass phrase", "openssl rsa -in key.pem -passin pass:Op4Lx9Qz -out plain.pem", "Op4Lx9Qz",
     "-passin pass:••• -out plain.pem"},
    {"zip password", "zip -r -P Zp5Kq8Lm backup.zip data/", "Zp5Kq8Lm", "zip -r -P ••• backup.zip data/"},
    {"ldap bind password", "ldapsearch -x -D cn=admin,dc=acme -w Ld7Lq2Wm -b dc=acme", "Ld7Lq2Wm",
     "-D cn=admin,dc=acme -w ••• -b dc=acme"},
    {"npm registry token", "npm config set //registry.npmjs.org/:_authToken Np4Lx9Qz2Wm7", "Np4Lx9Qz2Wm7",
     "npm config set //registry.npmjs.org/:_authToken •••"},
    {"token then the word x-oauth-basic", "git clone https://Gh7Lq2Wm9Xr4Tb8Yv3Nc6W:x-oauth-basic@github.com/acme/app",
     "Gh7Lq2Wm9Xr4Tb8Yv3Nc6W", "@github.com/acme/app"},
    {"azure shared access signature", "azcopy copy 'https://acme.blob.core.windows.net/c/f?sv=2022-11-02&sig=Az%2B7Lq2Wm9Xr%3D' .",
     "Az%2B7Lq2Wm9Xr%3D", "?sv=2022-11-02&sig=•••'"},
    {"a token alone", "curl -H @headers.txt https://api.acme.io eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbm4ifQ.Sg7Lq2Wm9Xr",
     "hbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbm4ifQ.Sg7Lq2Wm9Xr", "https://api.acme.io eyJ•••"},
    {"teams webhook", "curl -d @card.json https://acme.webhook.office.com/webhookb2/7f3c2a9e@1b2c/IncomingWebhook/Tm7Lq2Wm9Xr",
     "Tm7Lq2Wm9Xr", "https://acme.webhook.office.com/webhookb2/•••"},
    {"push topic", "curl -d 'build done' ntfy.sh/corvane-Nt7Lq2Wm9", "corvane-Nt7Lq2Wm9", "curl -d 'build done' ntfy.sh/•••"},
    {"set password for", "SET PASSWORD FOR 'app'@'localhost' = 'Sp7Lq2Wm9'", "Sp7Lq2Wm9",
     "SET PASSWORD FOR 'app'@'localhost' = '•••'"},
    {"the password is", "the staging password is St4Kq8Lm2x, rotate it monthly", "St4Kq8Lm2x",
     "the staging password is •••, rotate it monthly"},
    {"a key's hex digits in an error", "invalid api key 0123456789abcdef0123456789abcdef (revoked)",
     "0123456789abcdef0123456789abcdef", "invalid api key ••• (revoked)", TextKind::error},
    {"a base64 key in an error", "cannot decode wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY== as PEM",
     "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY==", "cannot decode ••• as PEM", TextKind::error},
};

// The first run of 8 bytes (or the whole, when shorter) of `secret` that `text` shows, or "".
std::string shownPartOf(const std::string& text, std::string_view secret) {
    const std::size_t run = std::min<std::size_t>(8, secret.size());
    for (std::size_t at = 0; at + run <= secret.size(); ++at) {
        if (text.find(secret.substr(at, run)) != std::string::npos) return std::string(secret.substr(at, run));
    }
    return "";
}

void expectHidden(const Planted& c) {
    SCOPED_TRACE(c.name);
    std::string shown = redactSecrets(c.text, c.kind);
    EXPECT_EQ(shownPartOf(shown, c.secret), "") << shown;
    EXPECT_NE(shown.find(c.kept), std::string::npos) << shown;
    EXPECT_EQ(redactSecrets(shown, c.kind), shown) << "redacting again changed it";
}

TEST(SecretText, HidesSecretsKnownByNameAndByShape) {
    for (const Planted& c : kNamedAndShaped) expectHidden(c);
}

TEST(SecretText, HidesSecretsKnownByTheirPlace) {
    for (const Planted& c : kByPlace) expectHidden(c);
    for (const Planted& c : kShapesAsTheyAlsoCome) expectHidden(c);
}

// What looks a little like a secret but is none: hiding any of it would
// take from the board what a reader needs.
TEST(SecretText, LeavesOrdinaryTextsAlone) {
    struct Ordinary {
        const char* text;
        TextKind kind = TextKind::ordinary;
    };
    const Ordinary texts[] = {
        {"npm test -- checkout"},
        {"cat src/auth/token.ts ~/.ssh/id_ed25519.pub /home/dev/shop-api/.env.example"},
        {"ssh -p 2222 deploy@10.0.4.12 && scp -P 2222 app.tar.gz deploy@10.0.4.12:/srv"},
        {"mkdir -p build/out && git log -p -3 && git add -p"},
        {"docker run -p 8080:80 -d nginx:1.27"},
        {"docker login --password-stdin -u ci registry.acme.io"},
        {"mysql -h db -P 3306 -u app -p shop"},
        {"sshpass -f ~/.deploy-pass ssh -p 2222 deploy@10.0.4.12"},
        {"redis-cli -h cache.internal -p 6379 PING"},
        {"htpasswd -c /etc/nginx/.htpasswd admin"},
        {"vault status && vault login -method=oidc"},
        {"aws configure set region eu-west-1 --profile prod"},
        {"npm config set registry https://registry.npmjs.org/"},
        {"kubectl config set-credentials dev-user --token=$KUBE_TOKEN"},
        {"gh secret list --repo acme/shop && gh auth login -p https"},
        {"kubectl get secret app-tls -o yaml && kubectl describe secret db-creds"},
        {"grep -rn password src/ && grep -rn \"token\" src/auth && rg -i 'secret' docs/"},
        {"grep -rn token src/auth2.ts"},
        {"llm --max-tokens 4096 --token-file ~/.config/llm/token --model claude"},
        {"curl --key client.key --cert client.crt https://mtls.acme.io"},
        {"openssl genrsa -out server.key 2048 && ssh-keygen -t ed25519 -N '' -f ~/.ssh/id_deploy"},
        {"curl https://user@example.com:8443/path?q=1 && git clone git@github.com:acme/app.git"},
        {"git clone https://deploy-bot@git.acme.io/acme/app.git"},
        {"curl https://hooks.slack.com/ && curl https://api.telegram.org/"},
        {"echo \"reset your password for ann\" && ./bin/rotate --token-ttl 3600"},
        {"Use --token to authenticate with the registry"},
        {"cd /work/api && pwd && ls -la"},
        {"git checkout 3f9a8c2e7b1d4a6f9e0c5b8a7d2f1e3c4b5a6d7e"},
        {"sort --key 2 data.tsv && gpg --recv-keys 0x1234ABCD"},
        {"psql -c \"SELECT id FROM users WHERE password_reset_at IS NULL\""},
        {"Exit code 1", TextKind::error},
        {"TypeError: Cannot read properties of undefined (reading 'map')", TextKind::error},
        {"session 7f3c2a9e-5b1d-4e8a-9c0f-2d6b8e4a1c37 not found", TextKind::error},
        {"ENOENT: no such file or directory, open '/home/dev/shop-api/src/components/UserProfile2Card.tsx'",
         TextKind::error},
        {"Http2ServerConfigurationBuilder failed: port 8080 in use", TextKind::error},
        {R"(API Error: 529 {"type":"error","error":{"type":"overloaded_error"},"request_id":"req_011CSHoEeqs5C35K2UUqR7Fy"})",
         TextKind::error},
    };
    for (const Ordinary& t : texts) {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(redactSecrets(t.text, t.kind), t.text);
    }
}

// A random word is hidden in an error only: in a command it is a commit, a digest, an id.
TEST(SecretText, RandomWordsAreHiddenInErrorsOnly) {
    const std::string text = "fatal: could not read 9Zq7RkP2mXv4TbW8nLc3YhJ6d";
    EXPECT_EQ(redactSecrets(text), text);
    EXPECT_EQ(redactSecrets(text, TextKind::error), "fatal: could not read •••");
}

TEST(SecretText, HidesBeforeItCutsAndStaysAsItIs) {
    // The cut falls inside the key: hidden first, the key's prefix and the mark stay.
    const std::string command = "stripe listen --api-key sk_live_51HqLyjWDarjtT1zdp7dc --forward-to localhost:4242";
    const std::string cut = redactedPrefix(command, 41);
    EXPECT_EQ(cut, "stripe listen --api-key sk_live_•••");
    EXPECT_EQ(redactedPrefix(cut, 41), cut);
    // Cut inside the mark: what is left of it stays, and no rule takes it for a value.
    const std::string shorter = redactedPrefix(command, 40);
    EXPECT_EQ(shorter, "stripe listen --api-key sk_live_••");
    EXPECT_EQ(redactedPrefix(shorter, 40), shorter);
    // A text with nothing to hide is only cut, on a character boundary.
    EXPECT_EQ(redactedPrefix("npm test \xE2\x82\xAC", 11), "npm test ");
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
        {"X-Amz-Signature", true}, {"jwt", true},           {"sig", true},           {"GPG_PASSPHRASE", true},
        {"design", false},         {"signal", false},
    };
    for (const NameCase& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(nameSaysSecret(n.name), n.secret);
    }
}

}  // namespace
}  // namespace corvane
