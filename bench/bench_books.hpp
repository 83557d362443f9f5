#pragma once
// The books the HTTP benches serve: a fresh migrated database with one signed-in administrator.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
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
#include "sql/sqlite.hpp"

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
        line.debit_credit = i == 0 ? formats::DebitCredit::Debit : formats::DebitCredit::Credit;
        t.lines.push_back(std::move(line));
    }
    return t;
}

// An amount of between 10.00 and 10,000.00 that differs from item to item, as decimal text.
inline std::string item_amount(int n) {
    const long long cents = 1000 + (static_cast<long long>(n) * 7919) % 999'000;
    return std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100);
}

// Writes `items` open USD items of `company` in 2024 (bookings 1 to `items`, in journals VK and
// INK), each a sale (odd numbers, on 1300) or a purchase (on 1600) with its counter line; throws
// on failure. The company's journals and accounts are the caller's.
inline void write_foreign_items(sqlite::Connection& db, const std::string& company, int items) {
    for (int n = 1; n <= items; ++n) {
        const bool sale = n % 2 == 1;
        const int period = 1 + n % 12;
        const std::string date = "2024-" + std::string(period < 10 ? "0" : "") + std::to_string(period) + "-15";
        auto head = db.execute(
            "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date, "
            "currency, exchange_rate) VALUES (?5, ?1, ?2, 'usd', ?3, 2024, ?4, 'USD', '0.9')",
            std::int64_t{n}, std::string(sale ? "VK" : "INK"), std::int64_t{period}, date, company);
        if (!head) throw std::runtime_error(head.error().to_string());
        auto lines = db.execute(
            "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
            "description, amount, debit_credit, relation_id, invoice_ref, base_amount) VALUES "
            "(?11, ?1, 1, ?2, ?3, 'item', ?4, ?5, ?6, ?7, ?8), "
            "(?11, ?1, 2, ?9, ?3, 'counter', ?4, ?10, ?6, NULL, ?8)",
            std::int64_t{n}, std::string(sale ? "1300" : "1600"), date, item_amount(n),
            std::string(sale ? "Debit" : "Credit"), "R" + std::to_string(n % 500),
            (sale ? "F-" : "I-") + std::to_string(n), item_amount(n + 7), std::string(sale ? "8000" : "4000"),
            std::string(sale ? "Credit" : "Debit"), company);
        if (!lines) throw std::runtime_error(lines.error().to_string());
    }
}

}  // namespace bench_books
