#pragma once
// The tables the shared area owns. Layers below the modules need them (mail and backup
// protection read settings, the request log and the ledger writer append audit rows), so their
// SQL lives here and no module has any on them; the settings and audit modules read and write
// them through shared/settings.hpp, shared/audit_chain.hpp and shared/audit_log.hpp.

#include <array>
#include <string_view>

#include "sql/owned_table.hpp"

namespace shared_area {

// The owner's name in the table declarations: the folder under src/.
inline constexpr std::string_view name = "shared";

// The tables, in declaration order.
inline constexpr std::array<storage_sqlite::OwnedTable, 2> owned_tables{{
    {"audit_log", storage_sqlite::TableRows::company_loose},
    {"settings", storage_sqlite::TableRows::company},
}};

}  // namespace shared_area
