// The screen key a running hub checks, and the screens on the network that
// came in with it. A new key (`control pair --new`) ends every one of those
// screens, so a screen someone should no longer have stops reading at once.
// A key renewed away never comes back: when the new key cannot be written (a
// full disk), the old key's file is removed, so a start without the new key
// makes a fresh one (screens pair again) instead of taking the old one back.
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

    // Where the key in effect stands on disk.
    struct KeyStorage {
        FileWrite stored;  // failed: the file does not hold the key in effect (yet)
        // Failed: a key renewed away is still in the file, and a start would take
        // it back. Succeeds when the file is gone or holds the key in effect.
        FileWrite oldKeyRemoved;

        bool operator==(const KeyStorage&) const = default;
    };

    // Checks `key`, which is in `file` as `stored` says; a new key is stored
    // in `file` (none: kept in memory only).
    ScreenPass(std::string key, std::optional<std::filesystem::path> file, FileWrite stored = {});
    ScreenPass(const ScreenPass&) = delete;
    ScreenPass& operator=(const ScreenPass&) = delete;

    std::string key() const;

    // The generation of the key when `given` is it (compared in time that
    // depends only on the key's length); none otherwise, also for an empty key.
    std::optional<std::uint64_t> admits(std::string_view given) const;

    struct Renewal {
        std::string key;
        KeyStorage storage;  // the key holds in memory even when it could not be stored
    };
    // Makes and stores a new key, or else removes the old one's file, and ends
    // every screen that came in with the old one.
    Renewal renew();

    // Writes the key in effect when its file does not hold it yet (a disk that
    // was full has room again) and says how that went; none when the file
    // holds it already.
    std::optional<KeyStorage> storePending();

    // Keeps `stop` for a screen that came in with the key of `generation`.
    // None when the key changed since: the screen must end at once.
    std::optional<std::uint64_t> holdScreen(std::uint64_t generation, Stop stop);
    // The screen ended.
    void releaseScreen(std::uint64_t id);

private:
    const std::optional<std::filesystem::path> file_;  // where a new key is stored
    // Removes the file of a key renewed away, when the new one is not in it.
    FileWrite removeOldKey();

    // guards key_, storage_, generation_, screens_, nextScreen_, and the key in file_
    mutable std::mutex mutex_;
    std::string key_;
    KeyStorage storage_;
    std::uint64_t generation_ = 1;
    std::map<std::uint64_t, Stop> screens_;
    std::uint64_t nextScreen_ = 1;
};

}  // namespace corvane
