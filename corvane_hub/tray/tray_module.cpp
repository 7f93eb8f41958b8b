// The tray module through the shared module loader.
#include "corvane_hub/tray/tray_module.h"

#include "corvane_hub/base/module_loader.h"

namespace corvane {

std::optional<TrayModule> TrayModule::load(std::string& whyNot) {
    ModuleLoad load = loadModule(kTrayModuleFile, kTrayModuleEntryName);
    // A build without the tray has no module: that is no failure.
    whyNot = load.found ? load.whyNot : "";
    if (!load.entry) return std::nullopt;
    return TrayModule(static_cast<const TrayModuleEntry*>(load.entry));
}

}  // namespace corvane
