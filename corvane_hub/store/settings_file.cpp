// Reading and writing config.json: one JSON object of texts, and the object of
// notification settings under "notify".
#include "corvane_hub/store/settings_file.h"

#include <charconv>
#include <cmath>
#include <map>

#include "core/text/json_values.h"
#include "core/text/numbers.h"
#include "corvane_hub/net/allowed_hosts.h"
#include "corvane_hub/store/private_file.h"
#include "corvane_hub/store/secret_digits.h"

namespace corvane {
namespace {

// The file's object as read: texts, and whatever "notify" holds.
using Settings = Json;

constexpr const char* kNotifyKey = "notify";
// Dollars by project and period (core/usage/budget.h reads them).
constexpr const char* kBudgetsKey = "budgets";

// Keys whose values are objects, each judged by its own reader.
bool holdsAnObject(const std::string& key) { return key == kNotifyKey || key == kBudgetsKey; }

constexpr std::size_t kTokenLength = 16;

// The file's object; none when it is missing or unreadable too.
std::optional<Settings> readSettings(const std::filesystem::path& file) {
    auto content = readWholeFile(file);
    if (!content) return std::nullopt;
    return decodeSettings(*content);
}

// Compact JSON with sorted keys (nlohmann's objects keep them sorted).
FileWrite writeSettings(const std::filesystem::path& file, const Settings& settings) {
    return replaceFileAtomically(file, compactJson(settings));
}

std::optional<std::string> lookup(const std::optional<Settings>& settings, const std::string& key) {
    if (!settings || holdsAnObject(key)) return std::nullopt;
    auto it = settings->find(key);
    if (it == settings->end()) return std::nullopt;
    return it->get<std::string>();
}

// The "notify" object to write back, with `url` set when one is given.
// Every key in it that the hub does not know stays as it is.
std::optional<Json> notifyToKeep(const std::optional<Settings>& stored, const std::string& url) {
    std::optional<Json> notify;
    if (stored) {
        if (auto it = stored->find(kNotifyKey); it != stored->end()) notify = *it;
    }
    if (url.empty()) return notify;
    if (!notify || !notify->is_object()) notify = Json::object();
    (*notify)["url"] = url;
    return notify;
}

// The environment's token when given, else the stored one, else a fresh one;
// never `unlike`, the other token, which has another job.
std::string chosenToken(const std::string& fromEnvironment, const std::optional<std::string>& stored,
                        const std::string& unlike) {
    if (!fromEnvironment.empty() && fromEnvironment != unlike) return fromEnvironment;
    if (stored && !stored->empty() && *stored != unlike) return *stored;
    std::string fresh;
    do {
        fresh = randomHexDigits(kTokenLength);
    } while (fresh == unlike);
    return fresh;
}

// The shortest text that reads back to the same double, with ".0" on whole numbers.
std::string segmentHoldText(double seconds) { return Json(seconds).dump(); }

}  // namespace

std::optional<Json> decodeSettings(std::string_view content) {
    auto json = parseJson(content);
    if (!json || !json->is_object()) return std::nullopt;
    for (const auto& [key, value] : json->items()) {
        if (!holdsAnObject(key) && !value.is_string()) return std::nullopt;
    }
    return json;
}

std::optional<std::int64_t> readSettingsInteger(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse with the sign attached so the most negative value stays in range.
    std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return value;
}

SettingsFile::SettingsFile(std::filesystem::path folder) : dir_(std::move(folder)) {}

std::filesystem::path SettingsFile::defaultFolder(const std::string& xdgDataHome, const std::string& home) {
    std::filesystem::path base = xdgDataHome;
    if (xdgDataHome.empty() || !base.is_absolute()) base = std::filesystem::path(home) / ".local" / "share";
    return base / "CorvaneHub";
}

PortAndToken SettingsFile::load(const SettingsEnvironment& environment) const {
    auto content = readWholeFile(file());
    auto stored = content ? decodeSettings(*content) : std::nullopt;

    PortAndToken result;
    auto envPort = readSettingsInteger(environment.port);
    if (envPort && *envPort != 0) {
        result.port = *envPort;
    } else if (auto filePort = lookup(stored, "port"); filePort && readSettingsInteger(*filePort)) {
        result.port = *readSettingsInteger(*filePort);
    } else {
        result.port = kDefaultPort;
    }

    result.token = chosenToken(environment.token, lookup(stored, "token"), "");
    result.controlToken = chosenToken(environment.controlToken, lookup(stored, "controlToken"), result.token);

    result.folder = makePrivateFolder(dir_);
    // The rewrite below starts afresh from a file that does not read as
    // settings; a copy keeps what the user wrote there (a number where a text
    // belongs, say) from being lost.
    if (content && !stored) result.setAside = keepUnreadable(*content);
    Settings rewritten{
        {"port", std::to_string(result.port)}, {"token", result.token}, {"controlToken", result.controlToken}};
    for (const char* key :
         {"segmentHold", "boardView", "llmVerdict", "allowedHosts", "screens", "framePace", "answerHold"}) {
        if (auto value = lookup(stored, key)) rewritten[key] = *value;
    }
    if (auto notify = notifyToKeep(stored, environment.notifyUrl)) rewritten[kNotifyKey] = std::move(*notify);
    if (stored && stored->contains(kBudgetsKey)) rewritten[kBudgetsKey] = (*stored)[kBudgetsKey];
    result.written = writeSettings(file(), rewritten);
    return result;
}

UnreadableSettings SettingsFile::keepUnreadable(std::string_view content) const {
    UnreadableSettings kept{.copy = dir_ / "config.json.unreadable"};
    kept.written = replaceFileAtomically(kept.copy, content);
    return kept;
}

std::optional<std::int64_t> SettingsFile::storedPort() const {
    auto text = lookup(readSettings(file()), "port");
    return text ? readSettingsInteger(*text) : std::nullopt;
}

std::optional<std::string> SettingsFile::storedToken() const {
    auto token = lookup(readSettings(file()), "token");
    if (!token || token->empty()) return std::nullopt;
    return token;
}

std::optional<std::string> SettingsFile::storedControlToken() const {
    auto token = lookup(readSettings(file()), "controlToken");
    if (!token || token->empty()) return std::nullopt;
    return token;
}

std::optional<double> SettingsFile::storedSegmentHold() const {
    auto text = lookup(readSettings(file()), "segmentHold");
    if (!text) return std::nullopt;
    // A hold of NaN or infinity would break every snapshot: only finite values count.
    auto seconds = numberFromText(*text);
    if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
    return seconds;
}

std::optional<double> SettingsFile::storedFramePace() const {
    // A minute between frames already makes a screen useless; more is a typo.
    constexpr std::int64_t kMostMilliseconds = 60000;
    auto text = lookup(readSettings(file()), "framePace");
    auto milliseconds = text ? readSettingsInteger(*text) : std::nullopt;
    if (!milliseconds || *milliseconds < 0 || *milliseconds > kMostMilliseconds) return std::nullopt;
    return static_cast<double>(*milliseconds) / 1000.0;
}

std::optional<double> SettingsFile::storedAnswerHold() const {
    constexpr std::int64_t kLongestHold = 3600;
    auto text = lookup(readSettings(file()), "answerHold");
    auto seconds = text ? readSettingsInteger(*text) : std::nullopt;
    if (!seconds || *seconds < 1 || *seconds > kLongestHold) return std::nullopt;
    return static_cast<double>(*seconds);
}

std::optional<std::string> SettingsFile::storedBoardView() const {
    return lookup(readSettings(file()), "boardView");
}

std::optional<bool> SettingsFile::storedLLM() const {
    auto text = lookup(readSettings(file()), "llmVerdict");
    if (!text) return std::nullopt;
    return *text == "on";
}

Json SettingsFile::storedBudgets() const {
    auto stored = readSettings(file());
    if (!stored || !stored->contains(kBudgetsKey)) return Json();
    return (*stored)[kBudgetsKey];
}

std::vector<std::string> SettingsFile::storedAllowedHosts() const {
    auto text = lookup(readSettings(file()), "allowedHosts");
    return text ? splitHostNames(*text) : std::vector<std::string>{};
}

std::optional<std::string> SettingsFile::storedScreens() const { return lookup(readSettings(file()), "screens"); }

NotifyReading SettingsFile::storedNotify() const {
    auto stored = readSettings(file());
    if (!stored) return {};
    auto it = stored->find(kNotifyKey);
    if (it == stored->end()) return {};
    return readNotifySettings(*it);
}

FileWrite SettingsFile::persistNotifyEnabled(bool on) const {
    Settings settings = readSettings(file()).value_or(Json::object());
    Json& notify = settings[kNotifyKey];
    if (!notify.is_object()) notify = Json::object();
    notify["enabled"] = on;
    return writeSettings(file(), settings);
}

FileWrite SettingsFile::persistDisplay(std::optional<double> segmentHold, std::optional<std::string> boardView,
                                   std::optional<bool> llm) const {
    Settings settings = readSettings(file()).value_or(Json::object());
    if (segmentHold) settings["segmentHold"] = segmentHoldText(*segmentHold);
    if (boardView) settings["boardView"] = *boardView;
    if (llm) settings["llmVerdict"] = *llm ? "on" : "off";
    return writeSettings(file(), settings);
}

}  // namespace corvane
