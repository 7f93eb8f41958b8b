// The plan quota: statusline decoding, the window merge with its history, and
// the rule that tells whether a window is climbing.
#include "core/quota/quota.h"

#include <algorithm>
#include <iterator>

#include "core/text/numbers.h"

namespace corvane {
namespace {

constexpr double kRisingLookback = 900;  // seconds of history the trend looks at
constexpr double kRisingMinSpan = 240;   // shorter spans give no answer
constexpr double kRisingMinRise = 1.5;   // percentage points

// What a statusline key must be, for the reason a value is dropped.
struct Wanted {
    const char* what;  // "a number"
};
constexpr Wanted kNumber{"a number"};
constexpr Wanted kText{"a text"};
constexpr Wanted kObject{"an object"};

std::optional<Json> readObjectValue(const Json& value) {
    return value.is_object() ? std::optional<Json>(value) : std::nullopt;
}

// The body's keys read one by one: a value of another type is dropped alone
// (with what holds it, as a window with its reset time), and said.
class FieldReader {
public:
    explicit FieldReader(std::vector<std::string>& dropped) : dropped_(dropped) {}

    // `object`[`key`] read by `read`, at `path` ("rate_limits.five_hour"); none
    // when absent or null, and when it does not read, which is noted.
    template <class Reader>
    auto field(const Json& object, const char* key, const std::string& path, Wanted wanted, Reader read)
        -> decltype(read(object)) {
        auto it = object.find(key);
        if (it == object.end() || it->is_null()) return std::nullopt;
        auto value = read(*it);
        if (!value) dropped_.push_back(path + " is not " + wanted.what);
        return value;
    }

    // A member that counts only when it is there and reads: false after noting
    // one of another type, which drops what holds it.
    template <class T, class Reader>
    bool member(const Json& object, const char* key, const std::string& path, Wanted wanted, Reader read,
                std::optional<T>& out) {
        bool present = object.contains(key) && !object.at(key).is_null();
        out = field(object, key, path, wanted, read);
        return !present || out.has_value();
    }

private:
    std::vector<std::string>& dropped_;
};

std::optional<StatuslinePayload::Window> readWindow(const Json& rateLimits, const char* key, FieldReader& reader) {
    const std::string path = std::string("rate_limits.") + key;
    auto object = reader.field(rateLimits, key, path, kObject, readObjectValue);
    if (!object) return std::nullopt;
    StatuslinePayload::Window w;
    // A window is one reading: a percentage without its reset time (or the
    // other way round) could pass for another window's.
    if (!reader.member(*object, "used_percentage", path + ".used_percentage", kNumber, readNumber, w.usedPercentage) ||
        !reader.member(*object, "resets_at", path + ".resets_at", kNumber, readNumber, w.resetsAt)) {
        return std::nullopt;
    }
    return w;
}

std::optional<StatuslinePayload::RateLimits> readRateLimits(const Json& json, FieldReader& reader) {
    auto object = reader.field(json, "rate_limits", "rate_limits", kObject, readObjectValue);
    if (!object) return std::nullopt;
    return StatuslinePayload::RateLimits{.fiveHour = readWindow(*object, "five_hour", reader),
                                         .sevenDay = readWindow(*object, "seven_day", reader)};
}

std::optional<StatuslinePayload::Cost> readCost(const Json& json, FieldReader& reader) {
    auto object = reader.field(json, "cost", "cost", kObject, readObjectValue);
    if (!object) return std::nullopt;
    StatuslinePayload::Cost c;
    if (!reader.member(*object, "total_cost_usd", "cost.total_cost_usd", kNumber, readNumber, c.totalCostUSD)) {
        return std::nullopt;
    }
    return c;
}

// A payload window counts only when it carries a percentage.
std::optional<QuotaWindow> candidateWindow(const std::optional<StatuslinePayload::Window>& w) {
    if (!w || !w->usedPercentage) return std::nullopt;
    return QuotaWindow{.pct = *w->usedPercentage, .resetsAt = w->resetsAt, .rising = std::nullopt};
}

// Within one reset period the kept percentage never falls; a new reset time
// starts afresh from what the agent reports.
std::optional<QuotaWindow> mergeWindow(const std::optional<QuotaWindow>& stored,
                                       const std::optional<QuotaWindow>& candidate) {
    if (!candidate) return stored;
    if (!stored) return candidate;
    if (stored->resetsAt != candidate->resetsAt) return candidate;
    return candidate->pct < stored->pct ? stored : candidate;
}

std::optional<double> percentOf(const std::optional<QuotaWindow>& w) {
    return w ? std::optional<double>(w->pct) : std::nullopt;
}

Json cell(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

std::optional<std::vector<QuotaRow>> readHistory(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<QuotaRow> rows;
    rows.reserve(value.size());
    for (const auto& row : value) {
        if (!row.is_array() || row.size() != 3) return std::nullopt;
        QuotaRow r;
        for (std::size_t i = 0; i < 3; ++i) {
            if (row[i].is_null()) continue;
            r[i] = readNumber(row[i]);
            if (!r[i]) return std::nullopt;
        }
        rows.push_back(r);
    }
    return rows;
}

// The model and the project, for the usage history; no reason to refuse a body.
void readUsageFacts(const Json& json, StatuslinePayload& p) {
    if (const auto workspace = json.find("workspace"); workspace != json.end() && workspace->is_object()) {
        p.projectDir = readLenientMember(*workspace, "project_dir", readText);
    }
    p.cwd = readLenientMember(json, "cwd", readText);
}

}  // namespace

std::optional<std::string> StatuslinePayload::modelName() const {
    if (!model) return std::nullopt;
    if (model->id && !model->id->empty()) return model->id;
    return model->displayName;
}

std::optional<StatuslineReading> readStatuslineBody(std::string_view bytes) {
    auto json = parseJson(bytes);
    if (!json || !json->is_object()) return std::nullopt;
    StatuslineReading reading;
    FieldReader reader(reading.dropped);
    StatuslinePayload& p = reading.payload;
    p.rateLimits = readRateLimits(*json, reader);
    p.sessionID = reader.field(*json, "session_id", "session_id", kText, readText);
    p.cost = readCost(*json, reader);
    if (auto model = json->find("model"); model != json->end() && model->is_object()) {
        p.model = StatuslinePayload::Model{.id = readLenientMember(*model, "id", readText),
                                           .displayName = readLenientMember(*model, "display_name", readText)};
    }
    if (auto window = json->find("context_window"); window != json->end() && window->is_object()) {
        p.contextWindow =
            StatuslinePayload::ContextWindow{.usedPercentage = readLenientMember(*window, "used_percentage", readNumber)};
    }
    readUsageFacts(*json, p);
    return reading;
}

std::optional<StatuslinePayload> decodeStatuslinePayload(std::string_view bytes) {
    auto reading = readStatuslineBody(bytes);
    if (!reading) return std::nullopt;
    return std::move(reading->payload);
}

std::string droppedText(const std::vector<std::string>& dropped) {
    std::string text;
    for (const auto& reason : dropped) text += (text.empty() ? "" : "; ") + reason;
    return text;
}

std::optional<Quota> mergeQuota(const std::optional<Quota>& stored, const StatuslinePayload& payload, double now) {
    if (!payload.rateLimits) return std::nullopt;
    auto fiveHour = candidateWindow(payload.rateLimits->fiveHour);
    auto sevenDay = candidateWindow(payload.rateLimits->sevenDay);
    if (!fiveHour && !sevenDay) return std::nullopt;

    Quota next;
    next.fiveHour = mergeWindow(stored ? stored->fiveHour : std::nullopt, fiveHour);
    next.sevenDay = mergeWindow(stored ? stored->sevenDay : std::nullopt, sevenDay);
    next.at = now;
    // A tenth of a second, as the burn history: finer digits are noise that
    // every frame would carry 2,400 times and that no deflate can shrink.
    const QuotaRow row{roundToDecimals(now, 1), percentOf(next.fiveHour), percentOf(next.sevenDay)};
    next.hist = (stored ? stored->hist : QuotaHistory()).appendedAndTrimmed(row, kMaxQuotaHistory);
    return next;
}

const QuotaRow* currentWindowStart(const QuotaHistory& hist, int column, const QuotaRow* from, double notBefore) {
    const QuotaRow* later = nullptr;  // the nearest row read after the one looked at
    for (const QuotaRow* row = hist.end(); row != from;) {
        --row;
        const QuotaRow& r = *row;
        if (!r[0] || *r[0] < notBefore || !r[column]) continue;
        if (later && *(*later)[column] < *r[column]) return later;
        later = row;
    }
    return from;
}

std::optional<bool> rising(const QuotaHistory& hist, int column, double now) {
    if (column < 1 || column > 2) return std::nullopt;
    const double from = now - kRisingLookback;
    auto inWindow = [&](const QuotaRow& row) { return row[0] && *row[0] >= from && row[column]; };
    // Rows are oldest first, so the window starts where the times reach `from`;
    // a history out of time order is scanned whole and gives the same answer.
    const QuotaRow* start = hist.begin();
    if (hist.timeOrdered()) {
        start = std::partition_point(hist.begin(), hist.end(), [from](const QuotaRow& row) { return *row[0] < from; });
    }
    start = currentWindowStart(hist, column, start, from);
    const QuotaRow* first = std::find_if(start, hist.end(), inWindow);
    if (first == hist.end()) return std::nullopt;
    const QuotaRow* last = std::find_if(std::make_reverse_iterator(hist.end()), std::make_reverse_iterator(first),
                                        inWindow).base() - 1;
    if (*(*last)[0] - *(*first)[0] < kRisingMinSpan) return std::nullopt;
    return *(*last)[column] - *(*first)[column] >= kRisingMinRise;
}

Json toJson(const QuotaWindow& window) {
    Json object{{"pct", window.pct}};
    if (window.resetsAt) object["resets_at"] = *window.resetsAt;
    if (window.rising) object["rising"] = *window.rising;
    if (window.fullAt) object["full_at"] = *window.fullAt;
    return object;
}

Json quotaHistoryJson(std::span<const QuotaRow> hist) {
    Json rows = Json::array();
    for (const auto& row : hist) rows.push_back(Json::array({cell(row[0]), cell(row[1]), cell(row[2])}));
    return rows;
}

Json toJson(const Quota& quota) {
    Json object{{"at", quota.at}, {"hist", quotaHistoryJson(quota.hist)}};
    if (quota.fiveHour) object["five_hour"] = toJson(*quota.fiveHour);
    if (quota.sevenDay) object["seven_day"] = toJson(*quota.sevenDay);
    return object;
}

std::optional<QuotaWindow> quotaWindowFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    QuotaWindow w;
    if (!readRequiredMember(json, "pct", w.pct, readNumber) ||
        !readOptionalMember(json, "resets_at", w.resetsAt, readNumber) ||
        !readOptionalMember(json, "rising", w.rising, readBool)) {
        return std::nullopt;
    }
    return w;
}

std::optional<Quota> quotaFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    Quota q;
    if (!readRequiredMember(json, "at", q.at, readNumber) || !readRequiredMember(json, "hist", q.hist, readHistory) ||
        !readOptionalMember(json, "five_hour", q.fiveHour, quotaWindowFromJson) ||
        !readOptionalMember(json, "seven_day", q.sevenDay, quotaWindowFromJson)) {
        return std::nullopt;
    }
    return q;
}

}  // namespace corvane
