// The plan quota: the two rate-limit windows the agent's status line reports,
// their history, and the statusline body that carries them.
#pragma once

#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "core/quota/quota_history.h"
#include "core/text/json_values.h"

namespace corvane {

// The body of POST /statusline. Every key is optional; null counts as absent.
struct StatuslinePayload {
    struct Window {
        std::optional<double> usedPercentage;  // "used_percentage", not clamped
        std::optional<double> resetsAt;        // "resets_at", seconds since 1970
    };
    struct RateLimits {
        std::optional<Window> fiveHour;  // "five_hour"
        std::optional<Window> sevenDay;  // "seven_day"
    };
    struct Cost {
        std::optional<double> totalCostUSD;  // "total_cost_usd"
    };
    struct Model {
        std::optional<std::string> id;           // "id"
        std::optional<std::string> displayName;  // "display_name": the model now
    };
    struct ContextWindow {
        std::optional<double> usedPercentage;  // "used_percentage"
    };

    std::optional<RateLimits> rateLimits;  // "rate_limits"
    std::optional<std::string> sessionID;  // "session_id"
    std::optional<Cost> cost;              // "cost"
    // Read leniently: a mistyped model or context window is absent, the rest stands.
    std::optional<Model> model;                  // "model"
    std::optional<ContextWindow> contextWindow;  // "context_window"
    // Read leniently, for the usage history: a mistyped one is left out.
    std::optional<std::string> projectDir;  // "workspace"."project_dir"
    std::optional<std::string> cwd;         // "cwd"

    // The model's id, else its display name; none when neither is there.
    std::optional<std::string> modelName() const;
};

// A statusline body as read: what it carries, and why what it also carried
// was dropped ("rate_limits.five_hour.resets_at is not a number").
struct StatuslineReading {
    StatuslinePayload payload;
    std::vector<std::string> dropped;
};

// None when the body is not a JSON object. Each key is read on its own, as
// hook bodies are: one of another type is dropped alone, and a window with
// either of its keys mistyped is dropped whole; the rest stands.
std::optional<StatuslineReading> readStatuslineBody(std::string_view bytes);
// Its payload alone.
std::optional<StatuslinePayload> decodeStatuslinePayload(std::string_view bytes);
// The reasons in one line, "; " between them.
std::string droppedText(const std::vector<std::string>& dropped);

struct QuotaWindow {
    double pct = 0;                   // percent of the window used
    std::optional<double> resetsAt;   // "resets_at", seconds since 1970
    std::optional<bool> rising;       // worked out afresh for every snapshot
    // When the window is full at its recent pace (seconds since 1970); like
    // `rising`, worked out afresh for every snapshot.
    std::optional<double> fullAt;

    bool operator==(const QuotaWindow&) const = default;
};

inline constexpr std::size_t kMaxQuotaHistory = 2400;

struct Quota {
    std::optional<QuotaWindow> fiveHour;  // "five_hour"
    std::optional<QuotaWindow> sevenDay;  // "seven_day"
    double at = 0;                        // last update, seconds since 1970
    QuotaHistory hist;                    // oldest first, at most kMaxQuotaHistory

    bool operator==(const Quota&) const = default;
};

// Absent windows and fields are left out; history cells are the one place
// where null is written (a window absent after that update).
Json toJson(const QuotaWindow& window);
Json toJson(const Quota& quota);
// The "hist" array of the quota's JSON form.
Json quotaHistoryJson(std::span<const QuotaRow> hist);
std::optional<QuotaWindow> quotaWindowFromJson(const Json& json);
std::optional<Quota> quotaFromJson(const Json& json);

// The quota after a statusline payload at `now`: each window merged with the
// stored one (within one reset period the kept percentage never falls) and a
// history row appended. None when the payload carries no window with a
// percentage, in which case the stored quota stands unchanged.
std::optional<Quota> mergeQuota(const std::optional<Quota>& stored, const StatuslinePayload& payload, double now);

// The first row of the window now running in history column `column` (1 or
// 2), among the rows from `from` on that have the column and a time at or
// after `notBefore`: the row where its percentage last fell (the window was
// reset: 95 then 2), else `from`. Rows before it belong to an earlier window.
// Searched from the newest end, so a recent reset is found at once.
const QuotaRow* currentWindowStart(const QuotaHistory& hist, int column, const QuotaRow* from, double notBefore);

// Whether a window's percentage is climbing, from the history column (1 for
// five-hour, 2 for seven-day) over the last 900 seconds of its current window:
// true for a rise of at least 1.5 points over at least 240 seconds, false for
// less; none when the samples span under 240 seconds or there are none.
std::optional<bool> rising(const QuotaHistory& hist, int column, double now);

}  // namespace corvane
