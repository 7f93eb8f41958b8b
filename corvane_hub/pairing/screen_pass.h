// The screen key a running hub checks, and the screens on the network that
// came in with it. A new key (`control pair --new`) ends every one of those
// screens, so a screen someone should no longer have stops reading at once.
// Thread-safe: connections check the key from wherever they run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "corvane_hub/store/private_file.h"

namespace corvane {

class ScreenPass {
public:
    // Asks one screen's connection to end; safe from any thread.
    using Stop = std::function<void()>;

    // Checks `key`; a new key is stored in `file` (none: kept in memory only).
    ScreenPass(std::string key, std::optional<std::filesystem::path> file);
    ScreenPass(const ScreenPass&) = delete;
    ScreenPass& operator=(const ScreenPass&) = delete;

    std::string key() const;

    // The generation of the key when `given` is it (compared in time that
    // depends only on the key's length); none otherwise, also for an empty key.
    std::optional<std::uint64_t> admits(std::string_view given) const;

    struct Renewal {
        std::string key;
        FileWrite stored;  // the key holds in memory even when it could not be stored
    };
    // Makes and stores a new key, and ends every screen that came in with the old one.
    Renewal renew();

    // Keeps `stop` for a screen that came in with the key of `generation`.
    // None when the key changed since: the screen must end at once.
    std::optional<std::uint64_t> holdScreen(std::uint64_t generation, Stop stop);
    // The screen ended.
    void releaseScreen(std::uint64_t id);

private:
    const std::optional<std::filesystem::path> file_;  // where a new key is stored
    // guards key_, generation_, screens_, nextScreen_, and the key in file_
    mutable std::mutex mutex_;
    std::string key_;
    std::uint64_t generation_ = 1;
    std::map<std::uint64_t, Stop> screens_;
    std::uint64_t nextScreen_ = 1;
};

}  // namespace corvane
