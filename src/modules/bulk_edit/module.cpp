#include "http/module_registry.hpp"
#include "modules/bulk_edit/bulk_edit.hpp"

namespace modules::bulk_edit {

// Adds the bulk-edit routes; the module owns no tables (it changes the books through the ledger).
void install(api::ModuleRegistry& registry) { registry.nest("/api/v1/bulk-edit", routes::bulk_edit::router()); }

}  // namespace modules::bulk_edit
