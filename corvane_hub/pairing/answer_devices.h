// The devices that may answer an agent's prompts: each paired on its own, by
// name, with a key of its own that the hub keeps only as its SHA-256 digest
// (in `answer-devices`, mode 0600, beside the screen key), so the folder
// holds nothing that answers. The right is apart from the screen key, which
// only reads: no screen key, token or read-only pairing ever answers.
// Unpairing a device ends its right at once. Thread-safe: connections check
// keys from wherever they run.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane_hub/store/private_file.h"

namespace corvane {

// 128 bits in hexadecimal digits.
inline constexpr std::size_t kDeviceKeyLength = 32;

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
    // Revokes `name` at once; false when no such device is paired.
    bool unpair(const std::string& name, FileWrite* stored = nullptr);
    // The name of the device whose key `given` is (compared in constant
    // time, digest against digest), noting it as seen at `now`.
    std::optional<std::string> admits(std::string_view given, double now);
    // Whether any device was seen since `since`.
    bool seenSince(double since) const;
    std::vector<AnswerDevice> list() const;

private:
    FileWrite store() const;  // under the lock

    const std::optional<std::filesystem::path> file_;
    mutable std::mutex mutex_;  // guards devices_ and the file
    std::vector<AnswerDevice> devices_;
};

}  // namespace corvane
