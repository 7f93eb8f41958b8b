// The records of one coding-agent session as the board keeps it and every
// snapshot carries it to the screens.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/json_values.h"

namespace corvane {

// Life state of a session.
enum class SessionState { working, blocked, idle, gone };

// Tool-failure health; a healthy session carries none.
enum class Health { warn, bad };

std::string_view toText(SessionState state);
std::optional<SessionState> sessionStateFromText(std::string_view text);
std::string_view toText(Health health);
std::optional<Health> healthFromText(std::string_view text);

// Cumulative tool-call counts as the agent reports them.
struct Tools {
    std::optional<std::int64_t> calls;
    std::optional<std::int64_t> errors;

    bool operator==(const Tools&) const = default;
};

// One burn-history sample: [seconds since 1970 (to 0.1 s), burnPerMin].
using BurnPoint = std::array<double, 2>;

// Token and cost telemetry of one session. Every field is optional.
struct Tokens {
    std::optional<std::int64_t> sessionIn;   // input tokens so far
    std::optional<std::int64_t> sessionOut;  // output tokens so far
    std::optional<std::int64_t> cacheRead;   // input tokens read from the prompt cache
    std::optional<std::int64_t> burnPerMin;  // smoothed output tokens per minute
    std::optional<std::int64_t> ctx;         // tokens in the context window now
    std::optional<double> costUSD;           // US dollars so far
    std::optional<bool> partial;             // counts known to be incomplete
    // Burn history, oldest first, at most `kMaxBurnHistory`.
    std::optional<std::vector<BurnPoint>> hist;

    bool operator==(const Tokens&) const = default;
};

inline constexpr std::size_t kMaxBurnHistory = 45;

struct Session {
    std::string id;     // the agent's session id; the board's key
    std::string label;  // folder name, a space and the first 8 characters of the id
    SessionState state = SessionState::working;
    std::optional<std::string> note;
    std::optional<std::string> blockDetail;  // JSON "block_detail"
    std::optional<std::string> model;        // at most 48 characters
    std::optional<std::string> mode;         // at most 24 characters
    // Percent of the context window in use, as the status line last said (JSON "context_pct").
    std::optional<double> contextUsed;
    std::optional<std::string> since;        // ISO 8601 time the state was entered
    std::optional<std::string> updated;      // ISO 8601 time of the last event
    std::optional<Tokens> tokens;
    std::optional<Tools> tools;
    // Why the last turn ended on an API error ("usage limit"), until the next prompt.
    std::optional<std::string> stopCause;
    // ISO 8601 time the agent began retrying failed API requests, while it does.
    std::optional<std::string> retryingSince;
    // ISO 8601 time the newest open tool call started, while one is open.
    std::optional<std::string> callSince;
    std::optional<Health> health;             // only on copies handed out by the board
    std::optional<std::int64_t> failStreak;   // only with `health`

    Session() = default;
    Session(std::string id, std::string label, SessionState state)
        : id(std::move(id)), label(std::move(label)), state(state) {}

    bool operator==(const Session&) const = default;
};

// JSON forms: absent fields are left out, never written as null.
Json toJson(const Tools& tools);
Json toJson(const Tokens& tokens);
Json toJson(const Session& session);

// Strict decoding: a present key of the wrong type fails the whole record.
std::optional<Tools> toolsFromJson(const Json& json);
std::optional<Tokens> tokensFromJson(const Json& json);
std::optional<Session> sessionFromJson(const Json& json);

}  // namespace corvane
