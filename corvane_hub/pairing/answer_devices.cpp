// The answering devices, their digests and their file.
#include "corvane_hub/pairing/answer_devices.h"

#include <algorithm>

#include "core/text/json_values.h"
#include "core/text/sha256.h"
#include "core/text/token_compare.h"
#include "corvane_hub/store/secret_digits.h"

namespace corvane {
namespace {

// Keeps the paired devices in memory and mirrors them to two files: the pairings with their
// digests, and the last-seen times alone. The constructor loads and merges both; afterwards memory
// is what counts, and store() or storeSeen() rewrites a file whole from it. admits() checks a key
// and notes the time, while holdPage() registers an open page under its key's digest. pair() and
// unpair() change the devices, store them, collect the pages whose digest is gone, and call their
// stops once the mutex is released.
constexpr std::size_t kLongestName = 40;

std::vector<AnswerDevice> readDevices(const std::optional<std::filesystem::path>& file) {
    std::vector<AnswerDevice> devices;
    if (!file) return devices;
    auto content = readWholeFile(*file);
    auto json = content ? parseJson(*content) : std::nullopt;
    // A file that is absent, unreadable or not a JSON array counts as no devices.
    if (!json || !json->is_array()) return devices;
    restrictToOwner(*file);
    for (const Json& entry : *json) {
        if (!entry.is_object()) continue;
        AnswerDevice device{.name = readLenientMember(entry, "name", readText).value_or(""),
                            .keyDigest = readLenientMember(entry, "keyDigest", readText).value_or(""),
                            .pairedAt = readLenientMember(entry, "pairedAt", readNumber).value_or(0),
                            .lastSeen = readLenientMember(entry, "lastSeen", readNumber)};
        // A SHA-256 digest is 32 bytes, so 64 hexadecimal digits. An entry skipped here is also
        // gone from the file after the next store(), which writes only what is in memory.
        if (isUsableDeviceName(device.name) && device.keyDigest.size() == 64) devices.push_back(std::move(device));
    }
    return devices;
}

std::optional<std::filesystem::path> seenFileBeside(const std::optional<std::filesystem::path>& file) {
    if (!file) return std::nullopt;
    return file->parent_path() / (file->filename().string() + "-seen");
}

// {"Pixel": 1767225600.5, …}: the newer time of the two files counts.
void readSeenTimes(const std::optional<std::filesystem::path>& file, std::vector<AnswerDevice>& devices) {
    auto content = file ? readWholeFile(*file) : std::nullopt;
    auto json = content ? parseJson(*content) : std::nullopt;
    if (!json || !json->is_object()) return;
    for (AnswerDevice& device : devices) {
        auto seen = readLenientMember(*json, device.name.c_str(), readNumber);
        // With 100 from the pairing file, 160 here wins and 90 is ignored. Names in this file that
        // are not paired add no device.
        if (seen && (!device.lastSeen || *seen > *device.lastSeen)) device.lastSeen = seen;
    }
}

}  // namespace

bool isUsableDeviceName(std::string_view name) {
    // Only ASCII passes the test below, so the limit in bytes is also one in characters: 40 pass,
    // 41 do not.
    if (name.empty() || name.size() > kLongestName || name.front() == ' ' || name.back() == ' ') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
               c == '-' || c == '_';
    });
}

// The initializers run in the order the members are declared: seenFile_ and devices_ read file_,
// so it must stay declared before them.
AnswerDevices::AnswerDevices(std::optional<std::filesystem::path> file)
    : file_(std::move(file)), seenFile_(seenFileBeside(file_)), devices_(readDevices(file_)) {
    readSeenTimes(seenFile_, devices_);
    for (const AnswerDevice& device : devices_) {
        if (device.lastSeen) seenInFile_[device.name] = *device.lastSeen;
    }
}

AnswerDevices::Pairing AnswerDevices::pair(const std::string& name, double now) {
    Pairing pairing{.key = randomHexDigits(kDeviceKeyLength)};
    std::vector<Stop> stops;
    {
        std::lock_guard lock(mutex_);
        // Erasing before adding keeps a name unique. The new entry starts without a last-seen
        // time.
        std::erase_if(devices_, [&name](const AnswerDevice& device) { return device.name == name; });
        devices_.push_back(AnswerDevice{.name = name, .keyDigest = sha256Hex(pairing.key), .pairedAt = now});
        // The result is only reported: the new key holds in memory even when the write fails.
        pairing.stored = store();
        stops = takeOrphanedPages();
    }
    // Outside the lock: a stop may come back to release its page.
    for (const Stop& stop : stops) stop();
    return pairing;
}

bool AnswerDevices::unpair(const std::string& name, FileWrite* stored) {
    std::vector<Stop> stops;
    {
        std::lock_guard lock(mutex_);
        auto removed = std::erase_if(devices_, [&name](const AnswerDevice& device) { return device.name == name; });
        // Returns before any write, leaving `*stored` untouched.
        if (removed == 0) return false;
        FileWrite written = store();
        if (stored) *stored = written;
        stops = takeOrphanedPages();
    }
    // Called after the lock's scope, as in pair(): releasePage() takes the same mutex, which is
    // not recursive.
    for (const Stop& stop : stops) stop();
    return true;
}

std::optional<std::string> AnswerDevices::admits(std::string_view given, double now) {
    if (given.empty()) return std::nullopt;
    const std::string digest = sha256Hex(given);
    std::lock_guard lock(mutex_);
    std::optional<std::string> name;
    // Every digest is compared, so the time says nothing of which one matched.
    bool seenMoved = false;
    for (AnswerDevice& device : devices_) {
        // tokenMatches() must stay left of &&: behind !name it would be skipped for the devices
        // after a match.
        if (tokenMatches(digest, device.keyDigest) && !name) {
            name = device.name;
            device.lastSeen = now;
            auto inFile = seenInFile_.find(device.name);
            // With 1000 in the file, a request at 1059 changes only memory and one at 1060 writes.
            // A device with no time in the file is written at its first request.
            seenMoved = inFile == seenInFile_.end() || now - inFile->second >= kSeenWriteInterval;
        }
    }
    // A write that fails is tried again a minute later, not on every request.
    if (seenMoved) storeSeen();
    return name;
}

std::optional<std::uint64_t> AnswerDevices::holdPage(std::string_view given, Stop stop) {
    const std::string digest = sha256Hex(given);
    std::lock_guard lock(mutex_);
    bool paired = false;
    // The call stands left of || for the same reason as in admits(): no digest is skipped once one
    // has matched.
    for (const AnswerDevice& device : devices_) paired = tokenMatches(digest, device.keyDigest) || paired;
    if (given.empty() || !paired) return std::nullopt;
    std::uint64_t id = nextPage_++;
    // Checked and registered under one lock, so a revocation either comes first and the key is
    // refused above, or comes later and finds this page.
    pages_.emplace(id, HeldPage{.keyDigest = digest, .stop = std::move(stop)});
    return id;
}

void AnswerDevices::releasePage(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    pages_.erase(id);
}

std::vector<AnswerDevices::Stop> AnswerDevices::takeOrphanedPages() {
    std::vector<Stop> stops;
    std::erase_if(pages_, [this, &stops](auto& entry) {
        const std::string& digest = entry.second.keyDigest;
        // Compared by digest, not by name: when "Pixel" is paired again, pages opened with its old
        // key are orphaned although the name is still there.
        bool paired = std::any_of(devices_.begin(), devices_.end(),
                                  [&digest](const AnswerDevice& device) { return device.keyDigest == digest; });
        // The entry is erased right after, so the stop is moved out first. A later releasePage()
        // with that id finds nothing and does no harm.
        if (!paired) stops.push_back(std::move(entry.second.stop));
        return !paired;
    });
    return stops;
}

bool AnswerDevices::seenSince(double since) const {
    std::lock_guard lock(mutex_);
    return std::any_of(devices_.begin(), devices_.end(),
                       [since](const AnswerDevice& device) { return device.lastSeen && *device.lastSeen >= since; });
}

std::vector<AnswerDevice> AnswerDevices::list() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

FileWrite AnswerDevices::store() {
    if (!file_) return {};
    Json list = Json::array();
    // Rebuilt from the devices that remain. A time left over from a removed device would make
    // admits() put off the first write for a new one of the same name.
    seenInFile_.clear();
    for (const AnswerDevice& device : devices_) {
        Json entry{{"name", device.name}, {"keyDigest", device.keyDigest}, {"pairedAt", device.pairedAt}};
        if (device.lastSeen) {
            entry["lastSeen"] = *device.lastSeen;
            seenInFile_[device.name] = *device.lastSeen;
        }
        list.push_back(std::move(entry));
    }
    // A name paired again must not take the old device's time back from the other file.
    storeSeen();
    return replaceFileAtomically(*file_, compactJson(list) + "\n");
}

void AnswerDevices::storeSeen() {
    // Without a file seenInFile_ stays empty, so admits() comes here on every accepted key and
    // nothing is written.
    if (!seenFile_) return;
    Json seen = Json::object();
    for (const AnswerDevice& device : devices_) {
        if (!device.lastSeen) continue;
        seen[device.name] = *device.lastSeen;
        // Noted before the write and whatever its outcome; this is what spaces out the attempts
        // after a failure.
        seenInFile_[device.name] = *device.lastSeen;
    }
    replaceFileAtomically(*seenFile_, compactJson(seen) + "\n", kOwnerReadWrite, Flush::no);
}

}  // namespace corvane
