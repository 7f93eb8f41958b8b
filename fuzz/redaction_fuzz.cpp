// Redaction of the texts the hub keeps and shows: a secret from a fixed list
// is planted in fuzzed text in one of the shapes the rules know. What comes
// out must show none of it (no 8 of its bytes in a row that the text holds
// only in the secret), redacting it again must change nothing, and it may
// grow only by the marks standing in for what went; cut to a length, the same.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/secrets/secret_text.h"

namespace {

using corvane::TextKind;

// Letters and digits mixed as in real keys, long enough for every shape; none
// starts like a well-known key's prefix.
constexpr std::array<std::string_view, 6> kSecrets = {
    "Zq7RkP2mXv9TbW4nLc8YhJ3d", "Hx7Vq2mPz9LkDk3rPw9Qm1Zx", "Tq8wLm2ZrSp4sW0rdXx5Lq9Y",
    "Kt5bQ8zLm2Xw9PvRd7kPq2Wx", "Mg7Lq2Wx9Nz7Lq2Wm9XrTb4N", "Gh7Lq2Wm9Xr4Tb8Yv3Nc6WdQ",
};

struct Shape {
    std::string_view before;
    std::string_view after;
    TextKind kind = TextKind::ordinary;
    bool keyId = false;  // the secret as an AWS key id's 16 upper-case letters and digits
};

// Each shape starts and ends the secret's surroundings itself, so fuzzed
// text around it never glues onto the secret.
constexpr auto kShapes = std::to_array<Shape>({
    {" curl -H 'Authorization: Bearer ", "' https://api.acme.io "},
    {" export API_TOKEN=", " && make "},
    {R"( curl -d '{"password":")", R"("}' http://x/login )"},
    {" psql postgres://app:", "@db.internal/shop "},
    {" curl -u admin:", " https://jenkins.local "},
    {" X-Api-Key: ", " "},
    {" ghp_", " "},
    {" sk_live_", " "},
    {" AKIA", " ", TextKind::ordinary, true},
    {"\nmysql -u root -p", " -h db shop\n"},
    {" --password ", " --yes "},
    {" --token '", "' get pods "},
    {"\ndocker login -u ci -p ", " registry.acme.io\n"},
    {"\nsshpass -p ", " ssh deploy@10.0.4.12\n"},
    {"\nredis-cli -h cache -a ", " PING\n"},
    {"\nhtpasswd -bc /etc/nginx/.htpasswd admin ", "\n"},
    {"\naws configure set aws_secret_access_key ", "\n"},
    {"\nvault login ", "\n"},
    {"\ngh secret set STRIPE_KEY --body ", "\n"},
    {" https://", "@github.com/acme/app.git "},
    {" https://acme.s3.amazonaws.com/q3.pdf?X-Amz-Signature=", " "},
    {" https://grafana.acme.io/d/ops?orgId=1&jwt=", " "},
    {" https://hooks.slack.com/services/T024BE7LD/B08QX4L5M2R/", " "},
    {" https://api.telegram.org/bot7312456890:", "/sendMessage "},
    {" https://discord.com/api/webhooks/1201384756/", " "},
    {"\n-----BEGIN RSA PRIVATE KEY-----\n", "\n-----END RSA PRIVATE KEY-----\n"},
    {"\n-----BEGIN PRIVATE KEY-----\n", ""},
    {" ALTER USER app WITH PASSWORD '", "' "},
    {" CREATE USER 'app'@'%' IDENTIFIED BY '", "' "},
    {" find the sessions whose token ", " expired "},
    {" Error: upstream refused key ", " (401) ", TextKind::error},
});

std::string plantedSecret(std::string_view secret, const Shape& shape) {
    if (!shape.keyId) return std::string(secret);
    std::string id;
    for (char c : secret.substr(0, 16)) id += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return id;
}

// True when `shown` holds a run of 8 bytes of `secret` that `text` holds only
// once, inside the secret: the mark is no ASCII, so no run of the secret's
// letters and digits can form across one.
bool showsSecret(std::string_view text, std::string_view shown, std::string_view secret) {
    constexpr std::size_t kRun = 8;
    for (std::size_t at = 0; at + kRun <= secret.size(); ++at) {
        std::string_view run = secret.substr(at, kRun);
        if (text.find(run) != text.rfind(run)) continue;
        if (shown.find(run) != std::string_view::npos) return true;
    }
    return false;
}

// Each part that goes is at least one byte and becomes one mark, with at least one byte between two marks.
bool grewOnlyByMarks(std::string_view text, std::string_view shown) {
    const std::size_t marks = (text.size() + 1) / 2;
    return shown.size() <= text.size() + marks * (corvane::kHiddenSecret.size() - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const Shape& shape = kShapes[input.ConsumeIntegralInRange<std::size_t>(0, kShapes.size() - 1)];
    const std::string_view listed = kSecrets[input.ConsumeIntegralInRange<std::size_t>(0, kSecrets.size() - 1)];
    const std::string secret = plantedSecret(listed, shape);
    const std::size_t limit = input.ConsumeIntegralInRange<std::size_t>(1, 400);
    const std::string before = input.ConsumeRandomLengthString();
    const std::string after = input.ConsumeRemainingBytesAsString();
    const std::string text = before + std::string(shape.before) + secret + std::string(shape.after) + after;

    const std::string shown = corvane::redactSecrets(text, shape.kind);
    if (showsSecret(text, shown, secret)) __builtin_trap();
    if (corvane::redactSecrets(shown, shape.kind) != shown) __builtin_trap();
    if (!grewOnlyByMarks(text, shown)) __builtin_trap();

    const std::string cut = corvane::redactedPrefix(text, limit, shape.kind);
    if (cut.size() > limit || showsSecret(text, cut, secret)) __builtin_trap();
    if (corvane::redactedPrefix(cut, limit, shape.kind) != cut) __builtin_trap();
    return 0;
}
