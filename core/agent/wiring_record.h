// What `wire` changed in an agent's settings document, kept in the document
// itself so that `unwire` gives back exactly what the user had: the value each
// env name held before (kEnvRecordName), a digest of each value `wire` set (a
// value the user changed since is theirs), and the empty containers the user
// had before `wire` filled them (they stay when `unwire` empties them again).
// Both live under "env" as JSON text, the one place of the file the agent
// passes on without reading.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane {

using OrderedJson = nlohmann::ordered_json;

// The env entry with the values from before `wire`: name to old value, null for none.
inline constexpr std::string_view kEnvRecordName = "CORVANE_HUB_ENV_BEFORE";
// The env entry with the digests of the values set and the empty containers kept.
inline constexpr std::string_view kWiredRecordName = "CORVANE_HUB_WIRED";

struct WiringRecord {
    OrderedJson before = OrderedJson::object();   // env name -> value before wire (null: none)
    std::map<std::string, std::string> setDigest;  // env name -> digest of the value wire set
    std::set<std::string> keptEmpty;              // "/env", "/hooks", "/hooks/Stop": empty before wire
    // The file's mode before wire made it private (it holds the hub's token),
    // as "0644"; none when it was private already. Kept only with the rest.
    std::optional<std::string> modeBefore;

    // The record in `settings` ("env" must be an object to hold one).
    static WiringRecord readFrom(const OrderedJson& settings);
    // Writes both entries into `env`, or removes each that is empty.
    void writeTo(OrderedJson& env) const;

    // True when `wire` set `name` and the user changed or removed it since.
    // False when the digest is unknown (a file wired by an older version).
    bool changedSince(const OrderedJson& env, const std::string& name) const;
    // Remembers that `wire` set `name` to `value`.
    void noteSet(const std::string& name, const std::string& value);
    // Forgets `name`: its value is the user's again.
    void forget(const std::string& name);
    // Whether `unwire` may remove the container at `path` once it has emptied
    // it: not when the user had it, empty, before `wire`.
    bool mayRemove(const std::string& path) const { return !keptEmpty.contains(path); }
};

}  // namespace corvane
