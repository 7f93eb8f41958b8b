// Loading the https module through the shared module loader.
#include "corvane_hub/net/tls_module.h"

#include "corvane_hub/base/module_loader.h"

namespace corvane {

std::unique_ptr<TlsModule> TlsModule::load(std::string& whyNot) {
    ModuleLoad load = loadModule(kTlsModuleFile, kTlsModuleEntryName);
    if (!load.entry) {
        whyNot = load.whyNot;
        return nullptr;
    }
    const auto* entry = static_cast<const TlsModuleEntry*>(load.entry);
    TlsContext* context = entry->makeContext();
    if (!context) {
        whyNot = "OpenSSL could not make a TLS client context";
        return nullptr;
    }
    whyNot.clear();
    return std::unique_ptr<TlsModule>(new TlsModule(entry, context));
}

std::unique_ptr<TlsModule> TlsModule::loadForExchange(std::string& failure) {
    std::string whyNot;
    auto module = load(whyNot);
    failure = module ? "" : std::string("https needs ") + kTlsModuleFile + ": " + whyNot;
    return module;
}

}  // namespace corvane
