// Merging our hooks, status line and exporter settings into an agent's
// settings document, and taking them out again.
#include "core/agent/agent_wiring.h"

#include <algorithm>

#include "core/agent/shell_words.h"

namespace corvane {
namespace {

constexpr std::string_view kBinaryName = "corvane-hub";
constexpr const char* kHubUrlName = "CC_HUB_URL";
constexpr const char* kTokenName = "CC_TOKEN";
constexpr const char* kGenericEndpointName = "OTEL_EXPORTER_OTLP_ENDPOINT";

// Names whose value says where metrics or events go: a value there that is
// not ours is the user's own collector, and wiring ours would take its
// telemetry away.
constexpr std::array<std::string_view, 9> kCollectorNames = {
    "OTEL_METRICS_EXPORTER", "OTEL_EXPORTER_OTLP_METRICS_PROTOCOL", "OTEL_EXPORTER_OTLP_METRICS_ENDPOINT",
    "OTEL_EXPORTER_OTLP_METRICS_HEADERS", "OTEL_LOGS_EXPORTER", "OTEL_EXPORTER_OTLP_LOGS_PROTOCOL",
    "OTEL_EXPORTER_OTLP_LOGS_ENDPOINT", "OTEL_EXPORTER_OTLP_LOGS_HEADERS", kGenericEndpointName};

// Values never printed: they hold a token or a collector's credentials.
bool isSecret(std::string_view name) {
    return name == "OTEL_EXPORTER_OTLP_METRICS_HEADERS" || name == "OTEL_EXPORTER_OTLP_LOGS_HEADERS" ||
           name == kTokenName;
}

// Everything the exporter needs to send the hub metrics and, when it has the
// address, the agent's events.
std::map<std::string, std::string> telemetryEnv(const WiringTarget& target) {
    auto env = exporterEnv(target.metricsEndpoint, target.token);
    if (!target.logsEndpoint.empty()) env.merge(eventsExporterEnv(target.logsEndpoint, target.token));
    return env;
}

// corvane-hub by any path: a binary that moved is still ours to update or take out.
bool isOurBinary(const std::string& word) {
    auto slash = word.find_last_of('/');
    return std::string_view(word).substr(slash == std::string::npos ? 0 : slash + 1) == kBinaryName;
}

bool runsAsync(std::string_view event) { return event != "SessionStart" && event != "SessionEnd"; }

OrderedJson ourHookEntry(std::string_view event, const std::string& binary) {
    OrderedJson entry = {{"type", "command"}, {"command", hookCommand(binary)}};
    if (runsAsync(event)) entry["async"] = true;
    return entry;
}

bool isOurHook(const OrderedJson& entry) {
    if (!entry.is_object()) return false;
    auto command = entry.find("command");
    if (command == entry.end() || !command->is_string()) return false;
    auto ours = recogniseCommand(command->get_ref<const std::string&>());
    return ours && ours->kind == OurCommand::Kind::hook;
}

// The hook lists of an event's groups, each group an object with a "hooks" array.
template <class Visit>
void forEachHookList(OrderedJson& groups, Visit visit) {
    for (auto& group : groups) {
        if (!group.is_object()) continue;
        auto hooks = group.find("hooks");
        if (hooks != group.end() && hooks->is_array()) visit(*hooks);
    }
}

// Removes our hooks from the event's groups, and the groups that leaves
// empty; keeps the first when `keepFirst`. True when something was removed.
bool removeOurHooks(OrderedJson& groups, bool keepFirst) {
    bool kept = !keepFirst;
    bool removed = false;
    for (auto group = groups.begin(); group != groups.end();) {
        bool emptiedHere = false;
        if (group->is_object() && group->contains("hooks") && (*group)["hooks"].is_array()) {
            OrderedJson& hooks = (*group)["hooks"];
            for (auto entry = hooks.begin(); entry != hooks.end();) {
                if (isOurHook(*entry) && kept) {
                    entry = hooks.erase(entry);
                    removed = emptiedHere = true;
                } else {
                    if (isOurHook(*entry)) kept = true;
                    ++entry;
                }
            }
            emptiedHere = emptiedHere && hooks.empty();
        }
        group = emptiedHere ? groups.erase(group) : std::next(group);
    }
    return removed;
}

// Brings our entry in `groups` up to date, or adds it in a group of its own.
void wireEvent(OrderedJson& groups, std::string_view event, const std::string& binary, WiringResult& result) {
    const OrderedJson desired = ourHookEntry(event, binary);
    OrderedJson* ours = nullptr;
    forEachHookList(groups, [&](OrderedJson& hooks) {
        for (auto& entry : hooks) {
            if (!ours && isOurHook(entry)) ours = &entry;
        }
    });
    if (!ours) {
        groups.push_back({{"hooks", OrderedJson::array({desired})}});
        result.changes.push_back("add hook " + std::string(event));
        return;
    }
    OrderedJson before = *ours;
    (*ours)["command"] = desired["command"];
    if (runsAsync(event)) {
        (*ours)["async"] = true;
    } else {
        ours->erase("async");
    }
    bool updated = *ours != before;
    // Pointers into `groups` end here: removing duplicates moves elements.
    if (removeOurHooks(groups, /*keepFirst=*/true)) {
        result.changes.push_back("remove a second hook " + std::string(event));
    }
    if (updated) result.changes.push_back("update hook " + std::string(event));
}

void wireHooks(OrderedJson& settings, const std::string& binary, WiringResult& result) {
    auto found = settings.find("hooks");
    if (found != settings.end() && !found->is_object()) {
        result.notes.push_back("\"hooks\" is not an object: left alone, no hooks wired");
        return;
    }
    if (found == settings.end()) settings["hooks"] = OrderedJson::object();
    OrderedJson& hooks = settings["hooks"];
    for (std::string_view event : kWiredHookEvents) {
        const std::string name(event);
        if (hooks.contains(name) && !hooks[name].is_array()) {
            result.notes.push_back("\"hooks\"." + name + " is not a list: left alone, that hook not wired");
            continue;
        }
        if (!hooks.contains(name)) hooks[name] = OrderedJson::array();
        wireEvent(hooks[name], event, binary, result);
    }
}

void wireStatusLine(OrderedJson& settings, const std::string& binary, WiringResult& result) {
    auto found = settings.find("statusLine");
    if (found == settings.end()) {
        settings["statusLine"] = {{"type", "command"}, {"command", statuslineCommand(binary, std::nullopt)}};
        result.changes.push_back("add statusLine");
        return;
    }
    OrderedJson& line = *found;
    if (!line.is_object() || !line.contains("command") || !line["command"].is_string()) {
        result.notes.push_back("\"statusLine\" has no command: left alone, the status line is not forwarded");
        return;
    }
    const std::string command = line["command"].get<std::string>();
    auto ours = recogniseCommand(command);
    if (ours && ours->kind == OurCommand::Kind::statusline) {
        std::string current = statuslineCommand(binary, ours->chained);
        if (current == command) return;
        line["command"] = current;
        result.changes.push_back("update statusLine");
        return;
    }
    line["command"] = statuslineCommand(binary, command);
    result.changes.push_back("chain statusLine: your command still prints the line");
}

// `wire`'s record of what env held before it: name to old value (null: none).
OrderedJson readEnvRecord(const OrderedJson& env) {
    auto found = env.find(std::string(kEnvRecordName));
    if (found == env.end() || !found->is_string()) return OrderedJson::object();
    OrderedJson record = OrderedJson::parse(found->get_ref<const std::string&>(), nullptr, false);
    return record.is_object() ? record : OrderedJson::object();
}

void writeEnvRecord(OrderedJson& env, const OrderedJson& record) {
    const std::string name(kEnvRecordName);
    if (record.empty()) {
        env.erase(name);
    } else {
        env[name] = record.dump();
    }
}

std::string shownValue(const std::string& name, const std::string& value) {
    return isSecret(name) ? name + " (set)" : name + "=" + value;
}

// The user's collector settings, one note each; empty when metrics can go to the hub.
std::vector<std::string> collectorConflicts(const OrderedJson& env, const OrderedJson& record,
                                            const std::map<std::string, std::string>& desired) {
    std::vector<std::string> conflicts;
    for (std::string_view nameView : kCollectorNames) {
        const std::string name(nameView);
        auto found = env.find(name);
        if (found == env.end() || record.contains(name)) continue;
        auto wanted = desired.find(name);
        if (wanted != desired.end() && found->is_string() && found->get_ref<const std::string&>() == wanted->second) {
            continue;
        }
        std::string shown = isSecret(name) || !found->is_string() ? name : name + "=" + found->get<std::string>();
        conflicts.push_back("env " + shown + ": your own, left alone");
    }
    return conflicts;
}

// Gives `name` its value from before `wire`, and forgets it in the record.
void restoreEnv(OrderedJson& env, OrderedJson& record, const std::string& name, WiringResult& result) {
    const OrderedJson& before = record[name];
    if (before.is_null()) {
        env.erase(name);
        result.changes.push_back("remove env " + name);
    } else {
        env[name] = before;
        result.changes.push_back("restore env " + name);
    }
    record.erase(name);
}

void wireEnv(OrderedJson& settings, const WiringTarget& target, WiringResult& result) {
    auto found = settings.find("env");
    if (found != settings.end() && !found->is_object()) {
        result.notes.push_back("\"env\" is not an object: left alone, metrics not wired");
        return;
    }
    OrderedJson env = found != settings.end() ? *found : OrderedJson::object();
    OrderedJson record = readEnvRecord(env);

    std::vector<std::pair<std::string, std::string>> desired;
    if (!target.metricsEndpoint.empty()) {
        auto exporter = telemetryEnv(target);
        auto conflicts = collectorConflicts(env, record, exporter);
        for (auto& conflict : conflicts) result.notes.push_back(std::move(conflict));
        if (conflicts.empty()) {
            desired.assign(exporter.begin(), exporter.end());
        } else {
            result.notes.push_back("metrics and events not wired: the exporter keeps sending to your collector");
        }
    } else if (!target.metricsSkipReason.empty()) {
        result.notes.push_back("metrics and events not wired: " + target.metricsSkipReason);
    }
    if (!target.remoteHubUrl.empty()) {
        desired.emplace_back(kHubUrlName, target.remoteHubUrl);
        desired.emplace_back(kTokenName, target.token);
    } else {
        // Wired to another hub before: the hooks now find the local one.
        for (const char* name : {kHubUrlName, kTokenName}) {
            if (record.contains(name)) restoreEnv(env, record, name, result);
        }
    }

    for (const auto& [name, value] : desired) {
        auto current = env.find(name);
        if (current != env.end() && current->is_string() && current->get_ref<const std::string&>() == value) continue;
        if (!record.contains(name)) record[name] = current != env.end() ? *current : OrderedJson();
        env[name] = value;
        result.changes.push_back("set env " + shownValue(name, value));
    }
    writeEnvRecord(env, record);
    if (found != settings.end()) {
        *found = std::move(env);
    } else if (!env.empty()) {
        settings["env"] = std::move(env);
    }
}

void unwireHooks(OrderedJson& settings, WiringResult& result) {
    auto found = settings.find("hooks");
    if (found == settings.end() || !found->is_object()) return;
    OrderedJson& hooks = *found;
    bool emptiedByUs = false;
    for (auto event = hooks.begin(); event != hooks.end();) {
        bool removed = event->is_array() && removeOurHooks(*event, /*keepFirst=*/false);
        if (removed) result.changes.push_back("remove hook " + event.key());
        if (removed && event->empty()) {
            event = hooks.erase(event);
            emptiedByUs = true;
        } else {
            ++event;
        }
    }
    if (emptiedByUs && hooks.empty()) settings.erase("hooks");
}

void unwireStatusLine(OrderedJson& settings, WiringResult& result) {
    auto found = settings.find("statusLine");
    if (found == settings.end() || !found->is_object()) return;
    auto command = found->find("command");
    if (command == found->end() || !command->is_string()) return;
    auto ours = recogniseCommand(command->get_ref<const std::string&>());
    if (!ours || ours->kind != OurCommand::Kind::statusline) return;
    if (ours->chained) {
        *command = *ours->chained;
        result.changes.push_back("restore your statusLine command");
    } else {
        settings.erase("statusLine");
        result.changes.push_back("remove statusLine");
    }
}

void unwireEnv(OrderedJson& settings, WiringResult& result) {
    auto found = settings.find("env");
    if (found == settings.end() || !found->is_object() || !found->contains(std::string(kEnvRecordName))) return;
    OrderedJson& env = *found;
    OrderedJson record = readEnvRecord(env);
    std::vector<std::string> names;
    for (const auto& [name, before] : record.items()) names.push_back(name);
    for (const auto& name : names) restoreEnv(env, record, name, result);
    env.erase(std::string(kEnvRecordName));
    if (env.empty()) settings.erase("env");
}

// Forwards to nlohmann's document builder and keeps where and why it failed.
class SettingsSax : public nlohmann::detail::json_sax_dom_parser<OrderedJson> {
public:
    explicit SettingsSax(OrderedJson& result) : json_sax_dom_parser(result, /*allow_exceptions=*/false) {}

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        std::string_view what = error.what();
        static constexpr std::string_view kPrefix = "parse error at ";
        auto at = what.find(kPrefix);
        message = at == std::string_view::npos ? std::string(what) : std::string(what.substr(at + kPrefix.size()));
        return false;
    }

    std::string message;
};

int indentWidth(std::string_view original, char& fill) {
    auto newline = original.find('\n');
    while (newline != std::string_view::npos) {
        std::size_t start = newline + 1;
        std::size_t end = original.find_first_not_of(" \t", start);
        if (end != std::string_view::npos && end > start && original[end] != '\n' && original[end] != '\r') {
            fill = original[start];
            return static_cast<int>(end - start);
        }
        newline = original.find('\n', start);
    }
    fill = ' ';
    return 2;
}

}  // namespace

std::string hookCommand(std::string_view binary) { return shellQuoted(binary) + " hook"; }

std::string statuslineCommand(std::string_view binary, const std::optional<std::string>& chained) {
    std::string command = shellQuoted(binary) + " statusline";
    if (chained) command += " --chain " + shellQuoted(*chained);
    return command;
}

std::optional<OurCommand> recogniseCommand(std::string_view command) {
    auto words = shellWords(command);
    if (!words || words->size() < 2 || !isOurBinary((*words)[0])) return std::nullopt;
    const auto& w = *words;
    if (w[1] == "hook" && w.size() == 2) return OurCommand{OurCommand::Kind::hook, w[0], std::nullopt};
    if (w[1] != "statusline") return std::nullopt;
    if (w.size() == 2) return OurCommand{OurCommand::Kind::statusline, w[0], std::nullopt};
    if (w.size() == 4 && w[2] == "--chain") return OurCommand{OurCommand::Kind::statusline, w[0], w[3]};
    return std::nullopt;
}

std::map<std::string, std::string> exporterEnv(const std::string& endpoint, const std::string& token) {
    return {
        {"CLAUDE_CODE_ENABLE_TELEMETRY", "1"},
        {"OTEL_METRICS_EXPORTER", "otlp"},
        {"OTEL_EXPORTER_OTLP_METRICS_PROTOCOL", "http/json"},
        {"OTEL_EXPORTER_OTLP_METRICS_ENDPOINT", endpoint},
        {"OTEL_EXPORTER_OTLP_METRICS_HEADERS", "x-cc-token=" + token},
        {"OTEL_METRIC_EXPORT_INTERVAL", "10000"},
    };
}

std::map<std::string, std::string> eventsExporterEnv(const std::string& endpoint, const std::string& token) {
    return {
        {"CLAUDE_CODE_ENABLE_TELEMETRY", "1"},
        {"OTEL_LOGS_EXPORTER", "otlp"},
        {"OTEL_EXPORTER_OTLP_LOGS_PROTOCOL", "http/json"},
        {"OTEL_EXPORTER_OTLP_LOGS_ENDPOINT", endpoint},
        {"OTEL_EXPORTER_OTLP_LOGS_HEADERS", "x-cc-token=" + token},
        {"OTEL_LOGS_EXPORT_INTERVAL", "5000"},
    };
}

WiringResult wireSettings(OrderedJson settings, const WiringTarget& target) {
    WiringResult result;
    const bool wiredBefore = !inspectWiring(settings).hookBinaries.empty();
    wireHooks(settings, target.binary, result);
    wireStatusLine(settings, target.binary, result);
    wireEnv(settings, target, result);
    if (wiredBefore && !result.changes.empty()) {
        result.notes.push_back("wired before: sessions started from now on get these entries; restart running ones");
    }
    result.settings = std::move(settings);
    return result;
}

WiringResult unwireSettings(OrderedJson settings) {
    WiringResult result;
    unwireHooks(settings, result);
    unwireStatusLine(settings, result);
    unwireEnv(settings, result);
    result.settings = std::move(settings);
    return result;
}

WiringInspection inspectWiring(const OrderedJson& settings) {
    WiringInspection inspection;
    auto hooks = settings.find("hooks");
    for (std::string_view event : kWiredHookEvents) {
        bool wired = false;
        if (hooks != settings.end() && hooks->is_object() && hooks->contains(std::string(event))) {
            OrderedJson groups = (*hooks)[std::string(event)];
            if (groups.is_array()) {
                forEachHookList(groups, [&](OrderedJson& list) {
                    for (const auto& entry : list) {
                        if (!isOurHook(entry)) continue;
                        wired = true;
                        inspection.hookBinaries.insert(recogniseCommand(entry["command"].get<std::string>())->binary);
                    }
                });
            }
        }
        if (!wired) inspection.unwiredEvents.emplace_back(event);
    }
    auto line = settings.find("statusLine");
    if (line != settings.end() && line->is_object() && line->contains("command") && (*line)["command"].is_string()) {
        auto ours = recogniseCommand((*line)["command"].get<std::string>());
        if (ours && ours->kind == OurCommand::Kind::statusline) inspection.statusLine = ours;
    }
    auto env = settings.find("env");
    if (env != settings.end() && env->is_object()) {
        for (const auto& [name, value] : env->items()) {
            if (value.is_string()) inspection.env[name] = value.get<std::string>();
        }
    }
    return inspection;
}

ParsedSettings parseSettings(std::string_view text) {
    ParsedSettings parsed;
    OrderedJson document;
    SettingsSax sax(document);
    // Strict JSON, as the agent reads it: no comments, nothing after the value.
    bool ok = OrderedJson::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, /*strict=*/true);
    if (!ok || sax.is_errored()) {
        parsed.error = sax.message.empty() ? "not valid JSON" : sax.message;
        return parsed;
    }
    if (!document.is_object()) {
        parsed.error = "the top level is not a JSON object";
        return parsed;
    }
    parsed.document = std::move(document);
    return parsed;
}

std::string settingsText(const OrderedJson& settings, std::string_view original) {
    const bool oneLine = !original.empty() && original.find('\n') == std::string_view::npos;
    char fill = ' ';
    const int indent = oneLine ? -1 : indentWidth(original, fill);
    std::string text = settings.dump(indent, fill, /*ensure_ascii=*/false, OrderedJson::error_handler_t::replace);
    if (original.empty() || original.back() == '\n') text += '\n';
    return text;
}

}  // namespace corvane
