#include "modules/ledger/public/sql_functions.hpp"

#include <mutex>

#include "modules/ledger/stored_amounts.hpp"
#include "sql/pool.hpp"

namespace ledger {

namespace {

// Registered once per connection, where registering at each use would make SQLite prepare anew
// every statement cached on it.
sqlite::Result<void> register_functions(sqlite::Connection& connection) {
    for (auto* add : {&reads::register_counted_sum, &reads::register_amount_near, &reads::register_counted_cents}) {
        if (auto added = add(connection); !added) return added;
    }
    return {};
}

}  // namespace

void install_sql_functions() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite::add_connection_setup(&register_functions); });
}

}  // namespace ledger
