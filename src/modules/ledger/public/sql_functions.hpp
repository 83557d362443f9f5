#pragma once
// The SQL functions the ledger's statements call: the exact sums of counted amounts and the
// comparison of a stored amount with one looked for.

namespace ledger {

// Makes the ledger's SQL functions known on every connection of every pool of the process, from
// the next one lent on (sqlite::add_connection_setup); the first call does it, later ones do
// nothing. The ledger's install calls it; so does code that opens pools of its own and reads the
// books without installing the modules (tests, benches). Thread-safe.
void install_sql_functions();

}  // namespace ledger
