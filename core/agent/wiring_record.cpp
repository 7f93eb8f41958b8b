// Reading and writing wire's record in the settings document.
#include "core/agent/wiring_record.h"

#include <cstdint>
#include <cstdio>

namespace corvane {
namespace {

// FNV-1a, 64 bits: stable across builds, and it keeps the token out of the
// record (the settings file holds it once already).
std::string digestOf(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

std::string digestOfValue(const OrderedJson& value) {
    return digestOf(value.is_string() ? value.get_ref<const std::string&>() : value.dump());
}

OrderedJson parsedEntry(const OrderedJson& env, std::string_view name) {
    auto found = env.find(std::string(name));
    if (found == env.end() || !found->is_string()) return OrderedJson();
    return OrderedJson::parse(found->get_ref<const std::string&>(), nullptr, false);
}

}  // namespace

WiringRecord WiringRecord::readFrom(const OrderedJson& settings) {
    WiringRecord record;
    auto env = settings.find("env");
    if (env == settings.end() || !env->is_object()) return record;
    OrderedJson before = parsedEntry(*env, kEnvRecordName);
    if (before.is_object()) record.before = std::move(before);
    OrderedJson wired = parsedEntry(*env, kWiredRecordName);
    if (!wired.is_object()) return record;
    if (auto set = wired.find("set"); set != wired.end() && set->is_object()) {
        for (const auto& [name, digest] : set->items()) {
            if (digest.is_string()) record.setDigest[name] = digest.get<std::string>();
        }
    }
    if (auto kept = wired.find("kept"); kept != wired.end() && kept->is_array()) {
        for (const auto& path : *kept) {
            if (path.is_string()) record.keptEmpty.insert(path.get<std::string>());
        }
    }
    if (auto mode = wired.find("mode"); mode != wired.end() && mode->is_string()) {
        record.modeBefore = mode->get<std::string>();
    }
    return record;
}

void WiringRecord::writeTo(OrderedJson& env) const {
    const std::string beforeName(kEnvRecordName);
    const std::string wiredName(kWiredRecordName);
    if (before.empty()) {
        env.erase(beforeName);
    } else {
        env[beforeName] = before.dump();
    }
    if (setDigest.empty() && keptEmpty.empty()) {
        env.erase(wiredName);
        return;
    }
    OrderedJson wired = OrderedJson::object();
    wired["set"] = OrderedJson(setDigest);
    wired["kept"] = OrderedJson(keptEmpty);
    if (modeBefore) wired["mode"] = *modeBefore;
    env[wiredName] = wired.dump();
}

bool WiringRecord::changedSince(const OrderedJson& env, const std::string& name) const {
    auto digest = setDigest.find(name);
    if (digest == setDigest.end()) return false;
    auto current = env.find(name);
    return current == env.end() || digestOfValue(*current) != digest->second;
}

void WiringRecord::noteSet(const std::string& name, const std::string& value) { setDigest[name] = digestOf(value); }

void WiringRecord::forget(const std::string& name) {
    before.erase(name);
    setDigest.erase(name);
}

}  // namespace corvane
