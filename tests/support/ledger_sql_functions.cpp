// Linked into the tests and benches that build on the whole server. They read the books on pools
// they open themselves, without installing the modules, so the ledger's SQL functions are set up
// before main, as the ledger's install does at start.

#include "modules/ledger/public/sql_functions.hpp"

namespace {

[[maybe_unused]] const bool ledger_sql_functions = (ledger::install_sql_functions(), true);

}  // namespace
