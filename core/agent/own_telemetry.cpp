// Finding the telemetry settings that are the user's own.
#include "core/agent/own_telemetry.h"

#include <array>
#include <string_view>

#include "core/secrets/secret_text.h"

namespace corvane {
namespace {

using namespace std::string_view_literals;

// Settings that say where or how the agent's telemetry goes.
constexpr std::array kCollectorSettings = {
    "OTEL_METRICS_EXPORTER"sv,
    "OTEL_LOGS_EXPORTER"sv,
    "OTEL_EXPORTER_OTLP_ENDPOINT"sv,
    "OTEL_EXPORTER_OTLP_METRICS_ENDPOINT"sv,
    "OTEL_EXPORTER_OTLP_LOGS_ENDPOINT"sv,
    "OTEL_EXPORTER_OTLP_METRICS_PROTOCOL"sv,
    "OTEL_EXPORTER_OTLP_LOGS_PROTOCOL"sv,
    "OTEL_EXPORTER_OTLP_METRICS_HEADERS"sv,
    "OTEL_EXPORTER_OTLP_LOGS_HEADERS"sv,
};
constexpr std::array kEndpoints = {"OTEL_EXPORTER_OTLP_ENDPOINT"sv, "OTEL_EXPORTER_OTLP_METRICS_ENDPOINT"sv,
                                   "OTEL_EXPORTER_OTLP_LOGS_ENDPOINT"sv};
constexpr std::array kExporters = {"OTEL_METRICS_EXPORTER"sv, "OTEL_LOGS_EXPORTER"sv};

bool isOff(std::string value) {
    for (char& c : value) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return value == "0" || value == "false";
}

bool equalsDesired(const std::map<std::string, std::string>& desired, const std::string& name, const std::string& value) {
    auto wanted = desired.find(name);
    return wanted != desired.end() && wanted->second == value;
}

std::optional<std::string> environmentValue(const std::map<std::string, std::string>& environment, std::string_view name) {
    auto found = environment.find(std::string(name));
    if (found == environment.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

}  // namespace

bool isSecretSetting(const std::string& name) {
    return name.ends_with("_HEADERS") || name == "CC_TOKEN" || nameSaysSecret(name);
}

std::string shownSetting(const std::string& name, const std::string& value) {
    return isSecretSetting(name) ? name + " (set)" : name + "=" + redactSecrets(value);
}

std::vector<std::string> ownCollectorNotes(const OrderedJson& env, const WiringRecord& record,
                                           const std::map<std::string, std::string>& desired,
                                           const std::map<std::string, std::string>& environment) {
    std::vector<std::string> notes;
    for (std::string_view nameView : kCollectorSettings) {
        const std::string name(nameView);
        auto found = env.find(name);
        if (found == env.end() || record.before.contains(name)) continue;
        std::string value = found->is_string() ? found->get<std::string>() : found->dump();
        if (equalsDesired(desired, name, value)) continue;
        notes.push_back("env " + shownSetting(name, value) + ": your own, left alone");
    }
    for (std::string_view name : kEndpoints) {
        auto value = environmentValue(environment, name);
        if (!value || equalsDesired(desired, std::string(name), *value)) continue;
        notes.push_back("your environment exports " + shownSetting(std::string(name), *value) + ": your own, left alone");
    }
    for (std::string_view name : kExporters) {
        auto value = environmentValue(environment, name);
        if (!value || *value == "otlp") continue;
        notes.push_back("your environment exports " + shownSetting(std::string(name), *value) + ": your own, left alone");
    }
    return notes;
}

std::optional<std::string> telemetrySwitchedOff(const OrderedJson& env, const WiringRecord& record,
                                                const std::map<std::string, std::string>& environment) {
    auto inSettings = env.find(kTelemetrySwitch);
    if (inSettings != env.end()) {
        bool theirs = !record.before.contains(kTelemetrySwitch);
        if (theirs && inSettings->is_string() && isOff(inSettings->get<std::string>())) return "your settings";
        return std::nullopt;  // the settings decide, whatever the environment says
    }
    auto inEnvironment = environmentValue(environment, kTelemetrySwitch);
    if (inEnvironment && isOff(*inEnvironment)) return "your environment";
    return std::nullopt;
}

}  // namespace corvane
