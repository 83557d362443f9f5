#include "http/module_registry.hpp"
#include "modules/approvals/engine.hpp"
#include "modules/approvals/routes.hpp"
#include "modules/ledger/public/writer.hpp"

namespace modules::approvals {

// Adds the module's router at its prefix, its hold to the ledger's writer, which runs it in
// every booking's own write transaction, its gate to the master-data changes and its reader of
// the rules and requests that keep a group from being deleted.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("booking.approve", "booking", 6, "Approval-requests beslissen");
    registry.declare_permission("approval.manage_rules", "workflow", 1, "Approval-regels aanmaken/wijzigen");
    registry.own_tables({{"approval_rules", api::TableRows::company},
                         {"approval_requests", api::TableRows::company},
                         {"pending_changes", api::TableRows::company}});
    registry.declare(::ledger::BookingHookDeclaration{
        .stage = ::ledger::BookingStage::Hold, .name = "approvals", .hook = [](::ledger::BookingEvent& event) {
            return ::approvals::engine::hold_booking(event);
        }});
    ::ledger::register_master_data_gate(&::approvals::engine::gate_entity_change);
    permissions::groups_store::register_group_reference_reader(&::approvals::engine::rows_naming_group);
    registry.nest("/api/v1/approvals", routes::approvals::router());
}

}  // namespace modules::approvals
