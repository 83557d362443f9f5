#pragma once
// How an owner declares a table it owns. The modules declare theirs through the module registry;
// an area below the modules (shared) declares its own with the same record, since it cannot
// reach up to the registry.

#include <string>
#include <string_view>

namespace storage_sqlite {

// Whose rows a table holds, as the company-wide lists (the start's company checks) read it.
enum class TableRows {
    shared,         // rows of no one company (users, sessions, rates); no company_id
    company,        // every row one company's: a company_id the start holds to a live company
    company_loose,  // company rows the start does not hold to a live company: kept after the
                    // company goes (audit_log), optional (NULL: every company's) or held by a key
};

// One table as its owner declares it.
struct OwnedTable {
    std::string_view name;
    TableRows rows;
};

// One declared table with the module or area that owns it.
struct TableOwnership {
    std::string module;  // the folder under src/modules/, or for an area (own_area_tables) under src/
    std::string table;
    TableRows rows;
};

}  // namespace storage_sqlite
