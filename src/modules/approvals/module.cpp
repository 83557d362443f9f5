#include "http/module_registry.hpp"
#include "modules/approvals/engine.hpp"
#include "modules/approvals/routes.hpp"
#include "modules/ledger/public/writer.hpp"

namespace modules::approvals {

// Adds the module's router at its prefix, its hold to the ledger's writer, which runs it in
// every booking's own write transaction, its gate to the master-data changes and the rules and
// requests that keep a group or a journal from being deleted.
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
    // A rule whose deciders were gone would hold its bookings with no one to release them; a
    // rule on a journal that is gone would hold the bookings of the next journal of that code.
    registry.declare_row_holder(
        api::named_kind::group, "ApprovalRule",
        api::holder_by_query("ApprovalRule",
                             "SELECT id FROM approval_rules WHERE company_id = ?1 AND approver_group_id = ?2 "
                             "ORDER BY id LIMIT 1"));
    registry.declare_row_holder(
        api::named_kind::group, "ApprovalRequest",
        api::holder_by_query("ApprovalRequest",
                             "SELECT id FROM approval_requests WHERE company_id = ?1 AND required_group_id = ?2 "
                             "AND status = 'pending' ORDER BY id LIMIT 1"));
    registry.declare_row_holder(
        api::named_kind::journal, "ApprovalRule",
        api::holder_by_query("ApprovalRule",
                             "SELECT id FROM approval_rules WHERE company_id = ?1 AND json_valid(trigger_json) "
                             "AND json_extract(trigger_json, '$.journal_id') = ?2 ORDER BY id LIMIT 1"));
    registry.nest("/api/v1/approvals", routes::approvals::router());
}

}  // namespace modules::approvals
