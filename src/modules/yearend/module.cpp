#include "http/module_registry.hpp"
#include "modules/yearend/routes.hpp"

namespace modules::yearend {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"year_end_checklist", api::TableRows::company}});
    // The closing of a year books on the accounts and journals its settings name (the memorial
    // journal's setting is the other bookings' as well).
    registry.declare_row_holder(api::named_kind::account, "Setting",
                                api::holder_by_settings({{"result_account", "99998"}, {"capital_account", "99997"}}));
    registry.declare_row_holder(api::named_kind::journal, "Setting",
                                api::holder_by_settings({{"memo_journal", "MEMO"}, {"opening_journal", "BEGIN"}}));
    registry.nest("/api/v1/yearend", routes::yearend::router());
}

}  // namespace modules::yearend
