#include "http/module_registry.hpp"
#include "modules/approvals/engine.hpp"
#include "modules/approvals/routes.hpp"
#include "modules/ledger/public/writer.hpp"

namespace modules::approvals {

// Adds the module's router at its prefix and its hold to the ledger's writer, which runs it in
// every booking's own write transaction.
void install(api::ModuleRegistry& registry) {
    ::ledger::register_booking_hook(::ledger::BookingStage::Hold, "approvals", [](::ledger::BookingEvent& event) {
        return ::approvals::engine::hold_booking(event);
    });
    registry.nest("/api/v1/approvals", routes::approvals::router());
}

}  // namespace modules::approvals
