// Loading run-time modules: the https module next to the test binary loads and
// hands out its entry; a missing module, or one without the entry, says why.
#include "corvane_hub/base/module_loader.h"

#include <gtest/gtest.h>

#include "corvane_hub/net/tls_module.h"

namespace corvane {
namespace {

TEST(ModuleLoader, LoadsTheHttpsModuleAndItsEntry) {
    ModuleLoad load = loadModule(kTlsModuleFile, kTlsModuleEntryName);
    ASSERT_TRUE(load.entry) << load.whyNot;
    EXPECT_TRUE(load.found);
    std::string whyNot;
    EXPECT_TRUE(TlsModule::load(whyNot)) << whyNot;
}

TEST(ModuleLoader, SaysWhyThereIsNoEntry) {
    ModuleLoad missing = loadModule("corvane-hub-nothing.so", "corvane_nothing_entry");
    EXPECT_FALSE(missing.entry);
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(missing.whyNot.rfind("not found in ", 0), 0u) << missing.whyNot;

    ModuleLoad wrongEntry = loadModule(kTlsModuleFile, "corvane_tray_module_entry");
    EXPECT_FALSE(wrongEntry.entry);
    EXPECT_TRUE(wrongEntry.found);
    EXPECT_NE(wrongEntry.whyNot.find("has no corvane_tray_module_entry"), std::string::npos) << wrongEntry.whyNot;
}

}  // namespace
}  // namespace corvane
