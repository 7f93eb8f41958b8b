// Finding and loading the tray module with the dynamic loader.
#include "corvane_hub/tray/tray_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace corvane {
namespace {

// Next to the binary (the build tree), then the install's module folder
// relative to its binary folder (given by the build).
std::vector<std::filesystem::path> candidatePaths() {
    std::error_code error;
    std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    std::filesystem::path folder = binary.parent_path();
    return {folder / kTrayModuleFile, folder / CORVANE_TRAY_MODULE_FROM_BINARY / kTrayModuleFile};
}

}  // namespace

std::optional<TrayModule> TrayModule::load(std::string& whyNot) {
    whyNot.clear();
    for (const auto& path : candidatePaths()) {
        std::error_code error;
        if (!std::filesystem::exists(path, error)) continue;
        // Never closed: GTK and its libraries cannot be unloaded safely.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* reason = dlerror();
            whyNot = reason ? reason : "the tray module did not load";
            return std::nullopt;
        }
        using EntryFunction = const TrayModuleEntry* (*)();
        auto entry = reinterpret_cast<EntryFunction>(dlsym(handle, kTrayModuleEntryName));
        if (!entry || !entry()) {
            whyNot = path.string() + " has no tray entry";
            return std::nullopt;
        }
        return TrayModule(entry());
    }
    return std::nullopt;
}

}  // namespace corvane
