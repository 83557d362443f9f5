#include "http/module_registry.hpp"
#include "modules/ledger/public/sql_functions.hpp"

namespace modules::ledger {

// Declares the books' tables and makes the functions its statements call known on every pooled
// connection; the ledger has no routes of its own.
void install(api::ModuleRegistry& registry) {
    ::ledger::install_sql_functions();
    registry.own_tables({{"transactions", api::TableRows::company},
                         {"transaction_lines", api::TableRows::company},
                         {"booking_counts", api::TableRows::company},
                         {"ledger_totals", api::TableRows::company},
                         {"ledger_totals_kept", api::TableRows::company},
                         {"ledger_accounts", api::TableRows::company},
                         {"journals", api::TableRows::company},
                         {"fiscal_years", api::TableRows::company},
                         {"fiscal_periods", api::TableRows::company},
                         {"sequences", api::TableRows::company}});
}

}  // namespace modules::ledger
