#include "core/log.hpp"
#include "http/module_registry.hpp"
#include "modules/ledger/public/sql_functions.hpp"
#include "modules/ledger/public/totals.hpp"

namespace modules::ledger {

namespace {

// Lines summed per step of building a company's totals: each step holds the write lock for
// that many lines at most (whole periods), the bookings between steps do not wait for the rest.
constexpr std::int64_t lines_per_step = 50'000;

}  // namespace

// Declares the books' tables and the background build of the totals not in use, and makes the
// functions its statements call known on every pooled connection; the ledger has no routes of
// its own. ledger_books_open holds rows only inside a change of the books, so no start finds one
// to hold to a live company.
void install(api::ModuleRegistry& registry) {
    ::ledger::install_sql_functions();
    registry.own_tables({{"transactions", api::TableRows::company},
                         {"transaction_lines", api::TableRows::company},
                         {"booking_counts", api::TableRows::company},
                         {"ledger_totals", api::TableRows::company},
                         {"ledger_totals_kept", api::TableRows::company},
                         {"ledger_books_open", api::TableRows::company_loose},
                         {"ledger_accounts", api::TableRows::company},
                         {"journals", api::TableRows::company},
                         {"fiscal_years", api::TableRows::company},
                         {"fiscal_periods", api::TableRows::company},
                         {"sequences", api::TableRows::company}});
    // A step a second while a company's totals are half built, so that bookings come in between;
    // otherwise a look each minute for books that lost their totals (an upgrade, a copy, raw SQL).
    registry.add_loop("ledger_totals_loop", std::chrono::seconds(10), [](const api::AppState& state) {
        auto half_built = ::ledger::build_missing_totals(*state.pool, lines_per_step);
        if (!half_built) {
            core::log::warn("corvanta::ledger", "Building the ledger totals failed: {}",
                            half_built.error().to_string());
        }
        return half_built && *half_built ? std::chrono::seconds(1) : std::chrono::seconds(60);
    });
}

}  // namespace modules::ledger
