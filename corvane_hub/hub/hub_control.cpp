// The control keys: what each reads, accepts and changes.
#include "corvane_hub/hub/hub_control.h"

#include <algorithm>
#include <array>

#include "core/assessment/scenario.h"
#include "core/records/hub_config.h"

namespace corvane {
namespace {

// A key echoed back in a refusal is cut to this many bytes.
constexpr std::size_t kEchoedKeyLength = 40;

std::optional<std::string> checkView(const Json& value) {
    auto view = readText(value);
    if (view == "glance" || view == "detail") return std::nullopt;
    return R"("view" must be "glance" or "detail")";
}

std::optional<std::string> checkHold(const Json& value) {
    auto seconds = readNumber(value);
    if (seconds && segmentHoldInRange(*seconds)) return std::nullopt;
    return R"("segmentHold" must be a number )" + segmentHoldRangeText();
}

std::optional<std::string> checkLLM(const Json& value) {
    if (readBool(value)) return std::nullopt;
    return R"("llm" must be true or false)";
}

std::optional<std::string> checkDemo(const Json& value) {
    auto name = readText(value);
    if (name && (*name == "off" || scenarioFromText(*name))) return std::nullopt;
    std::string message = R"("demo" must be "off" or one of)";
    for (Scenario scenario : kAllScenarios) message += std::string(" \"") + std::string(toText(scenario)) + "\"";
    return message;
}

std::optional<std::string> checkNotify(const Json& value) {
    if (readBool(value)) return std::nullopt;
    return R"("notify" must be true or false)";
}

std::optional<std::string> checkPaused(const Json& value) {
    if (readBool(value)) return std::nullopt;
    return R"("paused" must be true or false)";
}

void applyDemo(HubState& state, const Json& value) {
    if (auto scenario = scenarioFromText(readText(value).value_or(""))) {
        state.startDemo(*scenario);
    } else {
        state.demoOff();
    }
}

Json readDemo(const HubState& state) {
    auto scenario = state.demoScenario();
    return scenario ? Json(toText(*scenario)) : Json(nullptr);
}

// One row per key. Adding a key is adding a row.
constexpr std::array<ControlKey, 7> kControlKeys = {{
    {"view", [](const HubState& s) { return Json(s.config().boardView); }, checkView,
     [](HubState& s, const Json& v) { s.chooseBoardView(v.get<std::string>()); }},
    {"segmentHold", [](const HubState& s) { return Json(s.config().segmentHold); }, checkHold,
     [](HubState& s, const Json& v) { s.chooseSegmentHold(v.get<double>()); }},
    {"llm", [](const HubState& s) { return Json(s.config().useLLMVerdict); }, checkLLM,
     [](HubState& s, const Json& v) { s.setLLM(v.get<bool>()); }},
    {"demo", readDemo, checkDemo, applyDemo},
    {"notify", [](const HubState& s) { return Json(s.notifyEnabled()); }, checkNotify,
     [](HubState& s, const Json& v) { s.setNotify(v.get<bool>()); }},
    {"paused", [](const HubState& s) { return Json(s.paused()); }, checkPaused,
     [](HubState& s, const Json& v) { s.setPaused(v.get<bool>()); }},
    {"status", [](const HubState& s) { return Json(toText(s.currentStatus())); }, nullptr, nullptr},
}};

const ControlKey* findKey(std::string_view name) {
    auto it = std::find_if(kControlKeys.begin(), kControlKeys.end(),
                           [name](const ControlKey& key) { return key.name == name; });
    return it == kControlKeys.end() ? nullptr : &*it;
}

std::string settableKeys() {
    std::string names;
    for (const ControlKey& key : kControlKeys) {
        if (!key.check) continue;
        if (!names.empty()) names += ", ";
        names += key.name;
    }
    return names;
}

}  // namespace

std::span<const ControlKey> controlKeys() { return kControlKeys; }

std::variant<std::vector<ControlChange>, std::string> checkControlBody(std::string_view body) {
    auto json = parseJson(body);
    if (!json || !json->is_object()) return std::string(R"(the body must be a JSON object, such as {"view":"detail"})");
    for (const auto& [name, value] : json->items()) {
        const ControlKey* key = findKey(name);
        if (!key) {
            return "unknown key \"" + name.substr(0, kEchoedKeyLength) + "\"; the keys are " + settableKeys();
        }
        if (!key->check) return "\"" + name + "\" cannot be set";
        if (auto refusal = key->check(value)) return *refusal;
    }
    std::vector<ControlChange> changes;
    for (const ControlKey& key : kControlKeys) {
        auto it = json->find(key.name);
        if (it != json->end()) changes.push_back({std::string(key.name), *it});
    }
    return changes;
}

void applyControl(HubState& state, const std::vector<ControlChange>& changes) {
    for (const ControlChange& change : changes) {
        const ControlKey* key = findKey(change.key);
        // Only checked changes come here; anything else is passed over, never guessed at.
        if (key && key->check && !key->check(change.value)) key->apply(state, change.value);
    }
}

Json readControl(const HubState& state) {
    Json object = Json::object();
    for (const ControlKey& key : kControlKeys) object[std::string(key.name)] = key.read(state);
    return object;
}

}  // namespace corvane
