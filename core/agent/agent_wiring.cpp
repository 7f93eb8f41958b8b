// Merging our hooks, status line and exporter settings into an agent's
// settings document, and taking them out again.
#include "core/agent/agent_wiring.h"

#include <algorithm>

#include "core/agent/own_telemetry.h"
#include "core/agent/shell_words.h"

namespace corvane {
namespace {

// Edits a settings document in memory so that the agent runs our commands and exports telemetry to
// the hub, and undoes those edits. Wiring and unwiring both go through hooks, status line and env
// in that order, gathering changes and notes in one WiringResult. Our hooks and status line are
// found again by parsing their command text with recogniseCommand. Env values rely on a
// WiringRecord instead, which keeps the earlier values and the containers the user had empty; it
// is read before the first edit and stored inside env. parseSettings and settingsText convert
// between this document and its text.
constexpr std::string_view kBinaryName = "corvane-hub";
constexpr const char* kHubUrlName = "CC_HUB_URL";
constexpr const char* kTokenName = "CC_TOKEN";

// Everything the exporter needs to send the hub metrics and, when it has the
// address, the agent's events.
std::map<std::string, std::string> telemetryEnv(const WiringTarget& target) {
    auto env = exporterEnv(target.metricsEndpoint, target.token);
    // Both maps hold CLAUDE_CODE_ENABLE_TELEMETRY. merge keeps the entry already in env, which is
    // harmless as long as the two functions give it the same value.
    if (!target.logsEndpoint.empty()) env.merge(eventsExporterEnv(target.logsEndpoint, target.token));
    return env;
}

// corvane-hub by any path: a binary that moved is still ours to update or take out.
bool isOurBinary(const std::string& word) {
    auto slash = word.find_last_of('/');
    // For "/opt/bin/corvane-hub" the last slash is at 8, so the comparison starts at 9. A bare
    // "corvane-hub" has no slash and is compared from 0.
    return std::string_view(word).substr(slash == std::string::npos ? 0 : slash + 1) == kBinaryName;
}

// Hooks for the two session events are written without "async", so the agent waits for them; hooks
// for other events run in the background.
bool runsAsync(std::string_view event) { return event != "SessionStart" && event != "SessionEnd"; }

// The event whose hook may wait for a person's answer.
constexpr std::string_view kAnsweredEvent = "PermissionRequest";

OrderedJson ourHookEntry(std::string_view event, const std::string& binary) {
    OrderedJson entry = {{"type", "command"}, {"command", hookCommand(binary)}};
    if (runsAsync(event)) entry["async"] = true;
    return entry;
}

// Our entry that waits for an answer: synchronous, its timeout above the hub's hold.
OrderedJson answeringHookEntry(const std::string& binary, int timeout) {
    return {{"type", "command"}, {"command", hookCommand(binary, true)}, {"timeout", timeout}};
}

// The --answer word in the command is what tells a waiting entry from a plain one on a later run;
// no other field is consulted.
bool answers(const OrderedJson& entry) {
    auto command = entry.find("command");
    if (command == entry.end() || !command->is_string()) return false;
    auto ours = recogniseCommand(command->get_ref<const std::string&>());
    return ours && ours->answer;
}

bool isOurHook(const OrderedJson& entry) {
    if (!entry.is_object()) return false;
    auto command = entry.find("command");
    if (command == entry.end() || !command->is_string()) return false;
    auto ours = recogniseCommand(command->get_ref<const std::string&>());
    // recogniseCommand accepts our status line command as well, so the kind has to be checked
    // before an entry is treated as a hook.
    return ours && ours->kind == OurCommand::Kind::hook;
}

// The hook lists of an event's groups, each group an object with a "hooks" array.
template <class Visit>
void forEachHookList(OrderedJson& groups, Visit visit) {
    // Groups of an unexpected shape are skipped, not repaired. The visitor gets a reference into
    // the document, so it may edit entries or keep pointers until the document is next
    // restructured.
    for (auto& group : groups) {
        if (!group.is_object()) continue;
        auto hooks = group.find("hooks");
        if (hooks != group.end() && hooks->is_array()) visit(*hooks);
    }
}

// Removes our hooks from the event's groups, and the groups that leaves
// empty; keeps the first when `keepFirst`. True when something was removed.
bool removeOurHooks(OrderedJson& groups, bool keepFirst) {
    // Starting as true when nothing is to be kept lets one test below serve both modes. With
    // keepFirst and two of our entries, the first sets this flag and the second is erased.
    bool kept = !keepFirst;
    bool removed = false;
    for (auto group = groups.begin(); group != groups.end();) {
        bool emptiedHere = false;
        if (group->is_object() && group->contains("hooks") && (*group)["hooks"].is_array()) {
            OrderedJson& hooks = (*group)["hooks"];
            for (auto entry = hooks.begin(); entry != hooks.end();) {
                if (isOurHook(*entry) && kept) {
                    // erase returns the entry after the removed one, so this branch must not
                    // advance the iterator again.
                    entry = hooks.erase(entry);
                    removed = emptiedHere = true;
                } else {
                    if (isOurHook(*entry)) kept = true;
                    ++entry;
                }
            }
            // Until here the flag means that something was removed from this group; now it also
            // requires that nothing is left. A group the user already had with an empty list
            // therefore survives.
            emptiedHere = emptiedHere && hooks.empty();
        }
        group = emptiedHere ? groups.erase(group) : std::next(group);
    }
    return removed;
}

// Our PermissionRequest entry as one that waits for an answer: made so by
// --answer, kept so (its timeout too) by a plain `wire`.
void wireAnsweringEvent(OrderedJson& groups, OrderedJson* ours, const WiringTarget& target, WiringResult& result) {
    int timeout = target.answerTimeout.value_or(0);
    // An explicit timeout wins. Without one, an integer already on the entry is carried over, and
    // 0 stands for having none to write.
    if (!target.answerTimeout && ours) {
        auto kept = ours->find("timeout");
        timeout = kept != ours->end() && kept->is_number_integer() ? kept->get<int>() : 0;
    }
    OrderedJson desired = answeringHookEntry(target.binary, timeout);
    if (timeout <= 0) desired.erase("timeout");  // the agent's own default then
    if (!ours) {
        groups.push_back({{"hooks", OrderedJson::array({desired})}});
        result.changes.push_back("add hook PermissionRequest (waits for an answer from a paired device)");
        return;
    }
    // The copy is compared after the edits, so an entry that was already right adds no change to
    // the result.
    OrderedJson before = *ours;
    (*ours)["command"] = desired["command"];
    ours->erase("async");
    if (desired.contains("timeout")) (*ours)["timeout"] = desired["timeout"];
    // This must be worked out before removeOurHooks runs, because erasing duplicates can move the
    // element that `ours` points to.
    const bool updated = *ours != before;
    if (removeOurHooks(groups, /*keepFirst=*/true)) result.changes.push_back("remove a second hook PermissionRequest");
    if (updated) result.changes.push_back("update hook PermissionRequest (waits for an answer from a paired device)");
}

// Brings our entry in `groups` up to date, or adds it in a group of its own.
void wireEvent(OrderedJson& groups, std::string_view event, const WiringTarget& target, WiringResult& result) {
    const std::string& binary = target.binary;
    OrderedJson* ours = nullptr;
    forEachHookList(groups, [&](OrderedJson& hooks) {
        for (auto& entry : hooks) {
            // Takes the first match in document order. removeOurHooks walks the same lists in the
            // same order, so the entry it keeps is the one updated here.
            if (!ours && isOurHook(entry)) ours = &entry;
        }
    });
    // An entry that already waits takes this path even when no timeout was asked for. The plain
    // path below would drop --answer from its command and make it async.
    if (event == kAnsweredEvent && (target.answerTimeout || (ours && answers(*ours)))) {
        wireAnsweringEvent(groups, ours, target, result);
        return;
    }
    const OrderedJson desired = ourHookEntry(event, binary);
    if (!ours) {
        groups.push_back({{"hooks", OrderedJson::array({desired})}});
        result.changes.push_back("add hook " + std::string(event));
        return;
    }
    // Edits from here on touch just the command and "async", so other fields on the entry, such as
    // a timeout, stay as they were.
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

// The container `key` of `object`, made as `empty` when missing; one the user
// had empty is noted, so that unwire leaves it as it was.
OrderedJson& container(OrderedJson& object, const std::string& key, OrderedJson empty, const std::string& path,
                       WiringRecord& record) {
    auto found = object.find(key);
    if (found == object.end()) {
        // The returned reference points into `object`, whose members sit in a vector. Adding
        // another member to the same object may move them, so a caller must be done with the
        // reference by then.
        object[key] = std::move(empty);
        return object[key];
    }
    // An existing container is noted only while it is still empty, which is why this check comes
    // before the caller adds anything to it.
    if (found->empty()) record.keptEmpty.insert(path);
    return *found;
}

void wireHooks(OrderedJson& settings, const WiringTarget& target, WiringResult& result, WiringRecord& record) {
    auto found = settings.find("hooks");
    if (found != settings.end() && !found->is_object()) {
        result.notes.push_back("\"hooks\" is not an object: left alone, no hooks wired");
        return;
    }
    OrderedJson& hooks = container(settings, "hooks", OrderedJson::object(), "/hooks", record);
    for (std::string_view event : kWiredHookEvents) {
        const std::string name(event);
        // The type is checked before container() is called, since that returns whatever it finds
        // under the name, and wireEvent needs a list.
        if (hooks.contains(name) && !hooks[name].is_array()) {
            result.notes.push_back("\"hooks\"." + name + " is not a list: left alone, that hook not wired");
            continue;
        }
        wireEvent(container(hooks, name, OrderedJson::array(), "/hooks/" + name, record), event, target, result);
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
    // Without a command string there is nothing to chain, and overwriting the value would lose
    // what the user had there.
    if (!line.is_object() || !line.contains("command") || !line["command"].is_string()) {
        result.notes.push_back("\"statusLine\" has no command: left alone, the status line is not forwarded");
        return;
    }
    const std::string command = line["command"].get<std::string>();
    auto ours = recogniseCommand(command);
    if (ours && ours->kind == OurCommand::Kind::statusline) {
        // The command is rebuilt around the chained one already stored. Chaining the whole current
        // command instead would nest our binary one level deeper on each run.
        std::string current = statuslineCommand(binary, ours->chained);
        if (current == command) return;
        line["command"] = current;
        result.changes.push_back("update statusLine");
        return;
    }
    // The user's command becomes a single quoted argument: a command such as date turns into our
    // binary followed by statusline --chain and date. unwireStatusLine takes it from there to put
    // it back.
    line["command"] = statuslineCommand(binary, command);
    result.changes.push_back("chain statusLine: your command still prints the line");
}

// Gives `name` its value from before `wire` and forgets it in the record;
// a value the user changed since is theirs and stays.
void restoreEnv(OrderedJson& env, WiringRecord& record, const std::string& name, WiringResult& result) {
    // The comparison with what wire last set comes first, because both other branches overwrite or
    // erase the current value.
    if (record.changedSince(env, name)) {
        // A null earlier value means that the name was absent before wire, as setEnv records it,
        // so undoing means erasing it.
        result.notes.push_back("env " + name + ": changed since wire set it, left as it is");
    } else if (record.before[name].is_null()) {
        env.erase(name);
        result.changes.push_back("remove env " + name);
    } else {
        env[name] = record.before[name];
        result.changes.push_back("restore env " + name);
    }
    // Forgotten in all three cases, so a value the user changed is no longer treated as ours by a
    // later run.
    record.forget(name);
}

// The hub's exporter settings, unless the user's own telemetry says to leave
// it alone (with a note saying why).
std::map<std::string, std::string> exporterToWire(const OrderedJson& env, const WiringRecord& record,
                                                  const WiringTarget& target, WiringResult& result) {
    if (target.metricsEndpoint.empty()) {
        if (!target.metricsSkipReason.empty()) {
            result.notes.push_back("metrics and events not wired: " + target.metricsSkipReason);
        }
        // An empty map means that no exporter setting is written in this run. Ones wired earlier
        // are not taken out by this.
        return {};
    }
    auto exporter = telemetryEnv(target);
    auto conflicts = ownCollectorNotes(env, record, exporter, target.environment);
    for (auto& conflict : conflicts) result.notes.push_back(std::move(conflict));
    // The loop above moved the strings out but not the elements, so the container still tells
    // whether there were conflicts.
    if (!conflicts.empty()) {
        result.notes.push_back("metrics and events not wired: the exporter keeps sending to your collector");
        return {};
    }
    // The switch is respected unless the target asks for telemetry outright. This comes after the
    // collector check, so asking for telemetry does not override a conflict with the user's own
    // collector.
    if (auto where = telemetrySwitchedOff(env, record, target.environment); where && !target.telemetry) {
        result.notes.push_back(std::string(kTelemetrySwitch) + "=0 in " + *where +
                               ": telemetry stays off and metrics and events are not wired (`corvane-hub wire --telemetry` "
                               "switches it on)");
        return {};
    }
    return exporter;
}

// Sets `name` to `value`, recording what it held before the first time; a
// value wire set that the user changed since stays theirs.
void setEnv(OrderedJson& env, WiringRecord& record, const std::string& name, const std::string& value,
            WiringResult& result) {
    auto current = env.find(name);
    // A name counts as ours once the record holds an earlier value for it, even when that value is
    // null.
    bool ours = record.before.contains(name);
    if (ours && record.changedSince(env, name)) {
        result.notes.push_back("env " + name + ": changed since wire set it, left as it is");
        return;
    }
    // A value that already matches is not reported as a change. If it was not ours it is not
    // recorded either, so unwire leaves the user's own identical setting in place.
    if (current != env.end() && current->is_string() && current->get_ref<const std::string&>() == value) {
        if (ours) record.noteSet(name, value);
        return;
    }
    // Saved the first time only. If the interval was "60000" and wire sets "10000", the record
    // keeps "60000"; saving again on a later run would store our own value and lose the user's.
    if (!ours) record.before[name] = current != env.end() ? *current : OrderedJson();
    env[name] = value;
    record.noteSet(name, value);
    result.changes.push_back("set env " + shownSetting(name, value));
}

void wireEnv(OrderedJson& settings, const WiringTarget& target, WiringResult& result, WiringRecord& record) {
    auto found = settings.find("env");
    if (found != settings.end() && !found->is_object()) {
        result.notes.push_back("\"env\" is not an object: left alone, metrics not wired");
        return;
    }
    // Works on a copy, so the original can still be checked for emptiness below, and a missing
    // "env" is created only if there is something to put in it.
    OrderedJson env = found != settings.end() ? *found : OrderedJson::object();

    auto desired = exporterToWire(env, record, target, result);
    if (!target.remoteHubUrl.empty()) {
        desired[kHubUrlName] = target.remoteHubUrl;
        desired[kTokenName] = target.token;
    } else {
        // Wired to another hub before: the hooks now find the local one.
        for (const char* name : {kHubUrlName, kTokenName}) {
            // Names without a record were not set by wire, so a hub address the user entered by
            // hand is left alone.
            if (record.before.contains(name)) restoreEnv(env, record, name, result);
        }
    }
    for (const auto& [name, value] : desired) setEnv(env, record, name, value, result);

    // Looks at the original, since the copy may have gained settings by now, and must come before
    // writeTo so that the mark is stored too.
    if (found != settings.end() && found->empty()) record.keptEmpty.insert("/env");
    // Stored after the sets and restores above, so the record in the document matches the values
    // beside it.
    record.writeTo(env);
    if (found != settings.end()) {
        *found = std::move(env);
    } else if (!env.empty()) {
        settings["env"] = std::move(env);
    }
}

// Takes our hooks out; a list (and "hooks") left empty goes, unless the user
// had it, empty, before wire.
void unwireHooks(OrderedJson& settings, WiringResult& result, const WiringRecord& record) {
    auto found = settings.find("hooks");
    if (found == settings.end() || !found->is_object()) return;
    OrderedJson& hooks = *found;
    bool emptiedByUs = false;
    for (auto event = hooks.begin(); event != hooks.end();) {
        bool removed = event->is_array() && removeOurHooks(*event, /*keepFirst=*/false);
        if (removed) result.changes.push_back("remove hook " + event.key());
        // A list that was already empty has nothing removed from it and stays. One that we emptied
        // goes only if the record does not say that the user had it empty.
        if (removed && event->empty() && record.mayRemove("/hooks/" + event.key())) {
            event = hooks.erase(event);
            emptiedByUs = true;
        } else {
            ++event;
        }
    }
    // "hooks" itself is considered only after a list was erased in this run, so an empty object
    // found on arrival is not touched.
    if (emptiedByUs && hooks.empty() && record.mayRemove("/hooks")) settings.erase("hooks");
}

void unwireStatusLine(OrderedJson& settings, WiringResult& result) {
    auto found = settings.find("statusLine");
    if (found == settings.end() || !found->is_object()) return;
    auto command = found->find("command");
    if (command == found->end() || !command->is_string()) return;
    auto ours = recogniseCommand(command->get_ref<const std::string&>());
    // A command that is not ours, including one the user put in place after wiring, is left as it
    // is.
    if (!ours || ours->kind != OurCommand::Kind::statusline) return;
    if (ours->chained) {
        *command = *ours->chained;
        result.changes.push_back("restore your statusLine command");
    } else {
        // Nothing was chained, so the whole member goes, along with any fields added beside the
        // command.
        settings.erase("statusLine");
        result.changes.push_back("remove statusLine");
    }
}

void unwireEnv(OrderedJson& settings, WiringResult& result, WiringRecord& record) {
    auto found = settings.find("env");
    if (found == settings.end() || !found->is_object()) return;
    OrderedJson& env = *found;
    // Either record entry is enough to show that wire wrote here. Without one, env is taken to be
    // entirely the user's.
    bool wired = env.contains(std::string(kEnvRecordName)) || env.contains(std::string(kWiredRecordName));
    if (!wired) return;
    // The names are copied first because restoreEnv removes each one from the record, which would
    // upset a loop running over it directly.
    std::vector<std::string> names;
    for (const auto& [name, before] : record.before.items()) names.push_back(name);
    for (const auto& name : names) restoreEnv(env, record, name, result);
    env.erase(std::string(kEnvRecordName));
    env.erase(std::string(kWiredRecordName));
    // Tested after the record entries are erased, since they alone would keep env from being
    // empty.
    if (env.empty() && record.mayRemove("/env")) settings.erase("env");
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
        // Blank lines and lines that start at the margin say nothing about indentation and are
        // skipped. For a brace, a line break and two spaces before a key, start is 2 and end is 4,
        // giving 2; one tab gives 1 with a tab as fill.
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

std::string hookCommand(std::string_view binary, bool answer) {
    return shellQuoted(binary) + (answer ? " hook --answer" : " hook");
}

std::string statuslineCommand(std::string_view binary, const std::optional<std::string>& chained) {
    std::string command = shellQuoted(binary) + " statusline";
    // Quoting makes the chained command one shell word however many spaces it has, so
    // recogniseCommand can read it back whole as the fourth word.
    if (chained) command += " --chain " + shellQuoted(*chained);
    return command;
}

std::optional<OurCommand> recogniseCommand(std::string_view command) {
    auto words = shellWords(command);
    // Only the exact forms built by hookCommand and statuslineCommand count as ours. A command
    // with further words, such as corvane-hub hook --verbose, is treated as the user's and is
    // neither updated nor removed.
    if (!words || words->size() < 2 || !isOurBinary((*words)[0])) return std::nullopt;
    const auto& w = *words;
    if (w[1] == "hook" && w.size() == 2) return OurCommand{OurCommand::Kind::hook, w[0], std::nullopt};
    if (w[1] == "hook" && w.size() == 3 && w[2] == "--answer") {
        return OurCommand{OurCommand::Kind::hook, w[0], std::nullopt, true};
    }
    if (w[1] != "statusline") return std::nullopt;
    if (w.size() == 2) return OurCommand{OurCommand::Kind::statusline, w[0], std::nullopt};
    if (w.size() == 4 && w[2] == "--chain") return OurCommand{OurCommand::Kind::statusline, w[0], w[3]};
    return std::nullopt;
}

std::map<std::string, std::string> exporterEnv(const std::string& endpoint, const std::string& token) {
    // The interval is in milliseconds, so metrics go out every 10 seconds. Names added here are
    // set and recorded by wireEnv without further work, and unwire restores them from the record.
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
    // Asked before wireHooks runs; afterwards our hooks would normally be found in any case and
    // the note about restarting would appear on a first wire too.
    const bool wiredBefore = !inspectWiring(settings).hookBinaries.empty();
    // The three steps depend on this order: wireHooks adds its notes on empty containers to the
    // record, and wireEnv, coming last, stores it.
    WiringRecord record = WiringRecord::readFrom(settings);
    wireHooks(settings, target, result, record);
    wireStatusLine(settings, target.binary, result);
    wireEnv(settings, target, result, record);
    if (wiredBefore && !result.changes.empty()) {
        result.notes.push_back("wired before: sessions started from now on get these entries; restart running ones");
    }
    result.settings = std::move(settings);
    return result;
}

WiringResult unwireSettings(OrderedJson settings) {
    WiringResult result;
    // Read up front because unwireHooks needs the marks for empty containers, and unwireEnv later
    // erases the stored record.
    WiringRecord record = WiringRecord::readFrom(settings);
    unwireHooks(settings, result, record);
    unwireStatusLine(settings, result);
    unwireEnv(settings, result, record);
    result.settings = std::move(settings);
    return result;
}

WiringInspection inspectWiring(const OrderedJson& settings) {
    WiringInspection inspection;
    auto hooks = settings.find("hooks");
    for (std::string_view event : kWiredHookEvents) {
        bool wired = false;
        if (hooks != settings.end() && hooks->is_object() && hooks->contains(std::string(event))) {
            // A copy, because the settings are const here and forEachHookList hands out mutable
            // references.
            OrderedJson groups = (*hooks)[std::string(event)];
            if (groups.is_array()) {
                forEachHookList(groups, [&](OrderedJson& list) {
                    for (const auto& entry : list) {
                        if (!isOurHook(entry)) continue;
                        wired = true;
                        // The result can be dereferenced unchecked, since isOurHook has just
                        // recognised the same command text.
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
            // Values that are not strings are left out of the inspection, not converted.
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
    // Text such as [] is valid JSON but cannot hold settings, and the wiring code looks members up
    // by name.
    if (!document.is_object()) {
        parsed.error = "the top level is not a JSON object";
        return parsed;
    }
    parsed.document = std::move(document);
    return parsed;
}

std::string settingsText(const OrderedJson& settings, std::string_view original) {
    // A non-empty original without a line break is written back on one line, as an indent of -1
    // tells dump. An empty original falls through to indentWidth and gets two spaces.
    const bool oneLine = !original.empty() && original.find('\n') == std::string_view::npos;
    char fill = ' ';
    const int indent = oneLine ? -1 : indentWidth(original, fill);
    // Invalid UTF-8 is replaced, where the default handler would throw. Other non-ASCII text is
    // written as it is, not as escapes.
    std::string text = settings.dump(indent, fill, /*ensure_ascii=*/false, OrderedJson::error_handler_t::replace);
    // The final line break follows the original, and a new file gets one.
    if (original.empty() || original.back() == '\n') text += '\n';
    return text;
}

}  // namespace corvane
