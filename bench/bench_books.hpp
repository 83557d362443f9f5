#pragma once
// The books the HTTP benches serve: a fresh migrated database with one signed-in administrator.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "core/date.hpp"
#include "http/guards.hpp"
#include "http/module_registry.hpp"
#include "modules/groups/public/seed.hpp"
#include "modules/ledger/public/records.hpp"
#include "modules/ledger/public/totals.hpp"
#include "server/module_list.hpp"
#include "server/seed.hpp"
#include "sql/migrate.hpp"
#include "sql/pool.hpp"

namespace bench_books {

// A migrated database in a temporary folder with the permission groups, one administrator, one
// live session `session_id` for that administrator and the company's totals in use. Throws on
// any failure (benches only).
inline std::shared_ptr<sqlite::Pool> seeded_pool(const std::filesystem::path& dir, std::string_view session_id) {
    auto pool = sqlite::Pool::open((dir / "bench.db").string());
    if (!pool) throw std::runtime_error(pool.error().to_string());
    storage_sqlite::migrate(**pool);
    auto run = [&](std::string_view sql, const auto&... params) {
        auto done = (*pool)->execute(sql, params...);
        if (!done) throw std::runtime_error(done.error().to_string());
    };
    run("INSERT OR IGNORE INTO companies (id, name) VALUES ('default', 'Mijn Administratie')");
    // Its totals in use from the first booking on, as the ledger's maintenance leaves new books.
    if (auto built = ledger::build_totals_step(**pool, "default", 1); !built) {
        throw std::runtime_error(built.error().to_string());
    }
    api::ModuleRegistry modules;
    server::install_modules(modules);
    if (auto handed = server::hand_permission_catalogue(modules); !handed)
        throw std::runtime_error(handed.error().to_string_alternate());
    if (auto seeded = permissions::seed::seed_permissions(**pool); !seeded)
        throw std::runtime_error(seeded.error().to_string());
    run("INSERT INTO users (id, username, password_hash, display_name, role, active) VALUES ('u_admin', 'admin', "
        "'x', 'Admin', 'Admin', 1)");
    run("INSERT INTO user_groups (company_id, user_id, group_id) SELECT 'default', 'u_admin', id FROM groups WHERE "
        "company_id = 'default' AND name = 'Admin'");
    run("INSERT INTO sessions (id, user_id, expires_at, verified) VALUES (?1, 'u_admin', ?2, 1)",
        api::credential_digest(session_id), core::DateTime::now().add_seconds(86400).to_rfc3339());
    return *pool;
}

// Adds the two accounts two_line_booking books on to company "default"; throws on failure.
inline void add_booking_accounts(sqlite::Pool& pool) {
    // The writer refuses lines on accounts outside the chart and bookings in a journal the company lacks.
    auto added = pool.execute_script(
        "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
        "('default', '4000', 'Huur', 'ProfitLoss'), ('default', '1600', 'Crediteuren', 'Balance');"
        "INSERT OR IGNORE INTO journals (company_id, id, description, journal_type) VALUES "
        "('default', 'MEMO', 'Memoriaal', 'Memorial')");
    if (!added) throw std::runtime_error(added.error().to_string());
}

// The balanced two-line booking of company "default" the booking benches book (the one the HTTP
// bench posts): no relation, so the checks that look up a relation's history stop at once.
inline ledger::Transaction two_line_booking() {
    ledger::Transaction t;
    t.company_id = "default";
    t.journal_id = "MEMO";
    t.description = "Huur";
    t.period_number = 3;
    t.fiscal_year = 2024;
    t.date = *core::Date::parse("2024-03-15");
    for (int i = 0; i < 2; ++i) {
        ledger::TransactionLine line;
        line.line_nr = i + 1;
        line.account_id = i == 0 ? "4000" : "1600";
        line.effective_date = t.date;
        line.description = "Huur";
        line.amount = *core::Decimal::parse("1210.00");
        line.debit_credit = i == 0 ? storage_sqlite::DebitCredit::Debit : storage_sqlite::DebitCredit::Credit;
        t.lines.push_back(std::move(line));
    }
    return t;
}

}  // namespace bench_books
