// Checking the screen key, and ending the screens of an old one.
#include "corvane_hub/pairing/screen_pass.h"

#include <system_error>
#include <vector>

#include "core/text/token_compare.h"
#include "corvane_hub/pairing/screen_key.h"

namespace corvane {

ScreenPass::ScreenPass(std::string key, std::optional<std::filesystem::path> file, FileWrite stored)
    : file_(std::move(file)), key_(std::move(key)), storage_{.stored = std::move(stored)} {}

std::string ScreenPass::key() const {
    std::lock_guard lock(mutex_);
    return key_;
}

std::optional<std::uint64_t> ScreenPass::admits(std::string_view given) const {
    std::lock_guard lock(mutex_);
    if (key_.empty() || !tokenMatches(given, key_)) return std::nullopt;
    return generation_;
}

ScreenPass::Renewal ScreenPass::renew() {
    Renewal renewal{.key = freshScreenKey()};
    std::vector<Stop> stops;
    {
        // Stored under the lock too, so the file never holds a key older than the one in effect.
        std::lock_guard lock(mutex_);
        if (file_) {
            storage_.stored = storeScreenKey(*file_, renewal.key);
            // Removing a file needs no room on the disk: the old key is gone either way.
            storage_.oldKeyRemoved = storage_.stored ? FileWrite{} : removeOldKey();
        }
        renewal.storage = storage_;
        key_ = renewal.key;
        ++generation_;
        for (auto& [id, stop] : screens_) stops.push_back(std::move(stop));
        screens_.clear();
    }
    // Outside the lock: a stop may come back to release its screen.
    for (const Stop& stop : stops) stop();
    return renewal;
}

std::optional<ScreenPass::KeyStorage> ScreenPass::storePending() {
    std::lock_guard lock(mutex_);
    if (!file_ || storage_.stored) return std::nullopt;
    storage_.stored = storeScreenKey(*file_, key_);
    storage_.oldKeyRemoved = storage_.stored || storage_.oldKeyRemoved ? FileWrite{} : removeOldKey();
    return storage_;
}

FileWrite ScreenPass::removeOldKey() {
    std::error_code error;
    std::filesystem::remove(*file_, error);
    if (error) return {"cannot remove " + file_->string() + ": " + error.message()};
    return {};
}

std::optional<std::uint64_t> ScreenPass::holdScreen(std::uint64_t generation, Stop stop) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return std::nullopt;
    std::uint64_t id = nextScreen_++;
    screens_.emplace(id, std::move(stop));
    return id;
}

void ScreenPass::releaseScreen(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    screens_.erase(id);
}

}  // namespace corvane
