#include "http/module_registry.hpp"
#include "modules/journal/checks.hpp"
#include "modules/journal/routes.hpp"
#include "modules/ledger/public/writer.hpp"

namespace modules::journal {

// Adds the module's routers at their prefixes and its checks to the ledger's writer: the booking
// routes ask the writer for warnings, and the checks answer through its Checks stage.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("booking.create", "booking", 1, "Nieuwe boekingen maken");
    registry.declare_permission("booking.update", "booking", 2, "Bestaande boekingen wijzigen");
    registry.declare_permission("booking.delete", "booking", 3, "Boekingen verwijderen");
    registry.declare_permission("booking.reverse", "booking", 4, "Storno-boekingen aanmaken");
    registry.declare_permission("booking.review", "booking", 5, "Boekingen reviewen / afvinken");
    registry.declare_permission("journal.manage", "data", 2, "Dagboeken beheren");
    registry.own_tables({{"anomaly_dismissals", api::TableRows::company}});
    registry.declare(::journal::checks::booking_checks_hook());
    registry.nest("/api/v1/journals", routes::journal::journals_router());
    registry.nest("/api/v1/transactions", routes::journal::transactions_router());
}

}  // namespace modules::journal
