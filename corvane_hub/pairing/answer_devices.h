// The devices that may answer an agent's prompts: each paired on its own, by
// name, with a key of its own that the hub keeps only as its SHA-256 digest
// (in `answer-devices`, mode 0600, beside the screen key), so the folder
// holds nothing that answers. The right is apart from the screen key, which
// only reads: no screen key, token or read-only pairing ever answers.
// Unpairing a device ends its right at once, and ends the board's pages it
// has open. A device's last-seen time reaches a file of its own beside
// (`answer-devices-seen`, 0600) when it moves, at most once a minute, so a
// restart still tells it: replaced atomically but not waited for on the disk,
// since a crash can cost only those times, never a pairing. Thread-safe: connections check
// keys from wherever they run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane_hub/store/private_file.h"

namespace corvane {

// 128 bits in hexadecimal digits.
inline constexpr std::size_t kDeviceKeyLength = 32;
// A last-seen time is written once it is this much newer than the one in the
// file: a device that reads the board all day costs a write a minute at most.
inline constexpr double kSeenWriteInterval = 60;

struct AnswerDevice {
    std::string name;
    std::string keyDigest;  // SHA-256 of the key, hexadecimal
    double pairedAt = 0;
    std::optional<double> lastSeen;

    bool operator==(const AnswerDevice&) const = default;
};

// 1 to 40 letters, digits, spaces, ".", "-" or "_", not starting or ending in a space.
bool isUsableDeviceName(std::string_view name);

class AnswerDevices {
public:
    // Asks one open page's connection to end; safe from any thread.
    using Stop = std::function<void()>;

    // The devices stored in `file` (none: kept in memory only).
    explicit AnswerDevices(std::optional<std::filesystem::path> file);
    AnswerDevices(const AnswerDevices&) = delete;
    AnswerDevices& operator=(const AnswerDevices&) = delete;

    struct Pairing {
        std::string key;  // shown once, never stored
        FileWrite stored;
    };
    // A fresh key for `name` (a device of that name already paired gets a new
    // key, and its old one answers no more). Call with a usable name.
    Pairing pair(const std::string& name, double now);
    // Revokes `name` at once, ending every page held for it; false when no
    // such device is paired.
    bool unpair(const std::string& name, FileWrite* stored = nullptr);
    // The name of the device whose key `given` is (compared in constant
    // time, digest against digest), noting it as seen at `now` (and writing
    // that when the file's time is kSeenWriteInterval older).
    std::optional<std::string> admits(std::string_view given, double now);
    // Keeps `stop` for a page that reads the board with the key `given`, to
    // end it when that key is revoked or replaced. None when `given` is no
    // device's key (any more): the page must end at once.
    std::optional<std::uint64_t> holdPage(std::string_view given, Stop stop);
    // The page ended.
    void releasePage(std::uint64_t id);
    // Whether any device was seen since `since`.
    bool seenSince(double since) const;
    std::vector<AnswerDevice> list() const;

private:
    struct HeldPage {
        std::string keyDigest;
        Stop stop;
    };

    FileWrite store();      // under the lock
    void storeSeen();       // under the lock
    // Takes the stops of the pages held for keys no device has any more; under the lock.
    std::vector<Stop> takeOrphanedPages();

    const std::optional<std::filesystem::path> file_;
    const std::optional<std::filesystem::path> seenFile_;
    mutable std::mutex mutex_;  // guards devices_, seenInFile_, pages_, nextPage_ and the files
    std::vector<AnswerDevice> devices_;
    std::map<std::string, double> seenInFile_;  // by name: the last-seen time the file holds
    std::map<std::uint64_t, HeldPage> pages_;
    std::uint64_t nextPage_ = 1;
};

}  // namespace corvane
