// Finding and loading the hub's run-time modules (the desktop tray, https):
// each keeps a heavy library out of a hub that never needs it. A module is a
// file that exports one C function handing out its entry table; the hub looks
// for it next to its own binary (the build tree), then in the install's module
// folder. A loaded module stays loaded for the life of the process: the
// libraries behind it (GTK, OpenSSL) cannot be unloaded safely.
#pragma once

#include <string>

namespace corvane {

struct ModuleLoad {
    const void* entry = nullptr;  // the module's entry table, when it loaded
    bool found = false;           // a file of that name was there
    std::string whyNot;           // why there is no entry
};

// Loads `fileName` and asks its `entryName` function for the entry table.
ModuleLoad loadModule(const std::string& fileName, const char* entryName);

}  // namespace corvane
