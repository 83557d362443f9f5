// The booking hooks the modules hand the ledger's writer: declared from their module.cpp through
// the registry, given effect once by the process's registry, and never registered by building a
// router or installing into a registry of one's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "http/module_registry.hpp"
#include "modules/ledger/public/writer.hpp"
#include "server/module_list.hpp"

namespace {

bool registered(std::string_view name) {
    const auto names = ledger::booking_hook_names();
    return std::ranges::find(names, name) != names.end();
}

TEST(BookingHooks, TheProcessRegistersEveryHookTheModulesDeclare) {
    struct Expected {
        std::string_view name;
        ledger::BookingStage stage;
        std::string_view module;
    };
    // In declaration order, which is the order of the module list.
    const std::vector<Expected> expected = {
        {"journal.checks", ledger::BookingStage::Checks, "journal"},
        {"analysis_reversal_tags", ledger::BookingStage::Audit, "analysis"},
        {"approvals", ledger::BookingStage::Hold, "approvals"},
    };
    const auto declared = server::installed_modules().declared<ledger::BookingHookDeclaration>();
    ASSERT_EQ(declared.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(std::string(expected[i].name));
        EXPECT_EQ(declared[i].entry.name, expected[i].name);
        EXPECT_EQ(declared[i].entry.stage, expected[i].stage);
        EXPECT_EQ(declared[i].module, expected[i].module);
        EXPECT_TRUE(static_cast<bool>(declared[i].entry.hook));
        EXPECT_TRUE(registered(expected[i].name)) << "declared but never handed to the writer";
    }
}

TEST(BookingHooks, InstallingTheModulesAndBuildingTheirRoutersRegistersNone) {
    // The process's hooks are taken off for the look and put back after it.
    const auto& process = server::installed_modules();
    const auto declared = process.declared<ledger::BookingHookDeclaration>();
    for (const auto& hook : declared) ledger::unregister_booking_hook(hook.entry.name);
    const auto before = ledger::booking_hook_names();

    // Every module's install builds its routers to nest them.
    api::ModuleRegistry own;
    server::install_modules(own);
    const auto after = ledger::booking_hook_names();

    for (const auto& hook : declared) {
        ledger::register_booking_hook(hook.entry.stage, hook.entry.name, hook.entry.hook);
    }
    EXPECT_EQ(after, before) << "a module registers a booking hook outside the process's registry";
    EXPECT_EQ(own.declared<ledger::BookingHookDeclaration>().size(), declared.size());
}

}  // namespace
