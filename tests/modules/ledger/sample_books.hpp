#pragma once
// Small books for the ledger's tests of what it keeps beside its bookings: two-line bookings,
// audit-file years large enough for the import to set its triggers aside, and a scenario copy.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "formats/audit_file/content.hpp"
#include "modules/companies/store.hpp"
#include "modules/ledger/public/records.hpp"
#include "support/api_fixture.hpp"

namespace sample_books {

inline core::Date day(int year, unsigned month, unsigned d) { return *core::Date::from_ymd(year, month, d); }

// acme's accounts 4000 and 1100 and its memorial journal MEM, which booking() books on.
inline void lay_out_chart(sqlite::Pool& pool) {
    apitest::exec(pool,
                  "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '4000', "
                  "'Kosten', 'ProfitLoss'), ('acme', '1100', 'Bank', 'Balance')");
    apitest::exec(pool,
                  "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEM', "
                  "'Memoriaal', 'Memorial')");
}

// A memorial booking of one debit and one credit line of `value` (its scale as written), dated
// the 15th of its period's month.
inline ledger::Transaction booking(std::string company, std::int32_t year, std::uint8_t period, std::string_view value,
                                   std::string debit = "4000", std::string credit = "1100",
                                   std::string description = "boeking") {
    ledger::Transaction t;
    t.company_id = std::move(company);
    t.journal_id = "MEM";
    t.description = std::move(description);
    t.fiscal_year = year;
    t.period_number = period;
    t.date = day(year, period == 0 ? 1 : period, 15);
    for (const auto side : {formats::DebitCredit::Debit, formats::DebitCredit::Credit}) {
        ledger::TransactionLine line;
        line.line_nr = side == formats::DebitCredit::Debit ? 1 : 2;
        line.account_id = side == formats::DebitCredit::Debit ? debit : credit;
        line.effective_date = t.date;
        line.description = "regel";
        line.amount = *core::Decimal::parse(value);
        line.debit_credit = side;
        t.lines.push_back(std::move(line));
    }
    return t;
}

// An audit file of acme's 2025 with `count` bookings of `lines` lines (the first half debit on
// 1300, the rest credit on 8000), booking b of amount (100 + b) cents spread over the periods.
inline xaf::AuditFileContent year_of(int count, int lines) {
    xaf::AuditFileContent c;
    c.header = {2025, "2025-01-01", "2025-12-31", "EUR", "2026-01-10", "Corvanta", "1"};
    c.company_ident = "acme";
    c.company_name = "Acme";
    c.journals = {{"MEM", "Memoriaal", xaf::JournalType::Memorial}};
    c.ledger_accounts = {{"1300", "Debiteuren", xaf::AccountType::Balance, std::nullopt, std::nullopt},
                         {"8000", "Omzet", xaf::AccountType::ProfitLoss, std::nullopt, std::nullopt}};
    for (int b = 0; b < count; ++b) {
        xaf::AuditFileTransaction t;
        t.journal_id = "MEM";
        t.description = "import " + std::to_string(b);
        t.period_number = static_cast<std::uint8_t>(1 + b % 12);
        t.date = day(2025, t.period_number, 1 + static_cast<unsigned>(b % 28));
        for (int l = 0; l < lines; ++l) {
            xaf::AuditFileLine line;
            line.line_nr = l + 1;
            line.account_id = l < lines / 2 ? "1300" : "8000";
            line.description = t.description;
            line.effective_date = t.date;
            line.amount = *core::Decimal::from_scaled(100 + b, 2);
            line.debit_credit = l < lines / 2 ? xaf::DebitCredit::Debit : xaf::DebitCredit::Credit;
            t.lines.push_back(std::move(line));
        }
        c.transactions.push_back(std::move(t));
    }
    return c;
}

// Copies acme's books into its scenario "acme-plan", as the scenario route does.
inline void copy_into_scenario(sqlite::Pool& pool) {
    companies::store::NewScenario scenario;
    scenario.id = "acme-plan";
    scenario.name = "Acme plan";
    scenario.parent_id = "acme";
    scenario.label = "plan";
    scenario.created_at = "2025-01-01T00:00:00Z";
    auto copied = companies::store::create_scenario(pool, scenario);
    ASSERT_TRUE(copied) << copied.error().to_string();
}

}  // namespace sample_books
