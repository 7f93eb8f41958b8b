// Modules through the dynamic loader.
#include "corvane_hub/base/module_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace corvane {
namespace {

// The folders a module may sit in: next to the binary, then the install's
// module folder relative to the binary's folder (given by the build).
std::vector<std::filesystem::path> moduleFolders() {
    std::error_code error;
    std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    std::filesystem::path folder = binary.parent_path();
    return {folder, (folder / CORVANE_MODULES_FROM_BINARY).lexically_normal()};
}

}  // namespace

ModuleLoad loadModule(const std::string& fileName, const char* entryName) {
    const auto folders = moduleFolders();
    for (const auto& folder : folders) {
        const auto path = folder / fileName;
        std::error_code error;
        if (!std::filesystem::exists(path, error)) continue;
        ModuleLoad load{.found = true};
        // Never closed: see the header.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* reason = dlerror();
            load.whyNot = reason ? reason : path.string() + " did not load";
            return load;
        }
        using EntryFunction = const void* (*)();
        auto entry = reinterpret_cast<EntryFunction>(dlsym(handle, entryName));
        load.entry = entry ? entry() : nullptr;
        if (!load.entry) load.whyNot = path.string() + " has no " + entryName;
        return load;
    }
    std::string looked;
    for (const auto& folder : folders) looked += (looked.empty() ? "" : " or ") + folder.string();
    return {.whyNot = "not found in " + (looked.empty() ? std::string("the binary's folder") : looked)};
}

}  // namespace corvane
