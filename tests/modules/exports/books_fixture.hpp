/*
 * Fills the tables of a test database with books whose outcomes are known in advance, and sends
 * GET requests straight to an API handler. A test calls seed_books on its pool and then get on the
 * handler of the same fixture, so the response is made from the seeded rows. The amounts and ids
 * are fixed, and tests count on them: a changed row here changes totals, counts and orders
 * expected elsewhere.
 */
#pragma once
// A small ledger of company acme for the export tests: four journals (one with only an
// unposted booking), two relations, two VAT codes, a sale, a payment booked in dollars with its
// euro amounts, a description holding control characters, a booking of another year and an
// unposted one.

#include <string_view>

#include "support/api_fixture.hpp"

namespace exports_test {

// No company row is written here: acme has to exist in the database already where a test needs its
// name. Accounts, journals and relations go in before the rows that refer to them.
inline void seed_books(sqlite::Pool& pool) {
    using apitest::exec;
    // Account 9999 gets no booking line at all, which lets a test see whether unused accounts are
    // exported.
    exec(pool,
         "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
         "('acme', '1100', 'Bank', 'Balance'), ('acme', '1300', 'Debiteuren', 'Balance'), "
         "('acme', '1500', 'Af te dragen BTW', 'Balance'), ('acme', '8000', 'Omzet \"hoog\"; diensten', "
         "'ProfitLoss'), ('acme', '9999', 'Ongebruikt', 'ProfitLoss')");
    exec(pool,
         "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'BANK', 'Bank', 'Bank'), "
         "('acme', 'INK', 'Inkoop', 'Purchase'), ('acme', 'MEMO', 'Memoriaal', 'Memorial'), "
         "('acme', 'VERK', 'Verkoop', 'Sales')");
    // The name of R1 holds characters that XML must escape and a letter outside ASCII. R2 is a
    // name that looks like a spreadsheet formula, with its other fields empty or NULL.
    exec(pool,
         "INSERT INTO relations (company_id, id, name, contact, email, tax_ident, street_address_street, "
         "street_address_city, street_address_postal_code, postal_address_street, postal_address_city) VALUES "
         "('acme', 'R1', 'Café & Zn <BV>', 'Jan', 'jan@example.com', 'NL001', 'Dorpsstraat 1', 'Utrecht', '3511AA', "
         "'Postbus 9', 'Utrecht'), ('acme', 'R2', '=SUM(A1)', NULL, NULL, NULL, '', '', '', NULL, NULL)");
    exec(pool,
         "INSERT INTO relation_bank_accounts (company_id, relation_id, account_nr, bank_id) VALUES "
         "('acme', 'R1', 'NL91ABNA0417164300', 'ABNANL2A'), ('acme', 'R1', 'NL20INGB0001234567', NULL)");
    exec(pool,
         "INSERT INTO vat_codes (company_id, id, description, rate, to_pay_account_id) VALUES "
         "('acme', 'H', 'BTW hoog', '21.00', '1500'), ('acme', 'V', 'Vrijgesteld', '0', NULL)");
    exec(pool,
         "INSERT INTO fiscal_periods (company_id, fiscal_year, period_number, description, start_date, end_date) "
         "VALUES ('acme', 2024, 1, 'Januari', '2024-01-01', '2024-01-31'), "
         "('acme', 2024, 2, 'Februari', '2024-02-01', '2024-02-29')");
    exec(pool,
         "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date, "
         "currency, exchange_rate, is_posted) VALUES "
         "('acme', 7, 'VERK', 'Factuur 2024-001', 1, 2024, '2024-01-15', 'EUR', NULL, 1), "
         "('acme', 8, 'BANK', 'Ontvangst in dollars' || char(1) || ' en' || char(27) || '[0m', 2, 2024, "
         "'2024-02-03', 'USD', '0.9', 1), "
         "('acme', 9, 'VERK', 'Factuur 2024-002', 2, 2024, '2024-02-10', 'EUR', NULL, 1), "
         "('acme', 10, 'INK', 'Concept', 2, 2024, '2024-02-11', 'EUR', NULL, 0), "
         "('acme', 3, 'VERK', 'Vorig jaar', 12, 2023, '2023-12-20', 'EUR', NULL, 1)");
    // The posted bookings balance in euros: booking 7 has 121.00 against 100.00 and 21.00, booking
    // 9 has 10.05 on both sides. Booking 8 is 110.00 dollars at 0.9, so its base amount is 99.00;
    // the euro bookings leave base_amount NULL.
    exec(pool,
         "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, doc_ref, effective_date, "
         "description, amount, debit_credit, relation_id, invoice_ref, base_amount) VALUES "
         "('acme', 7, 1, '1300', 'F001', '2024-01-15', 'Debiteur', '121.00', 'Debit', 'R1', 'F001', NULL), "
         "('acme', 7, 2, '8000', NULL, '2024-01-15', 'Omzet', '100.00', 'Credit', NULL, NULL, NULL), "
         "('acme', 7, 3, '1500', NULL, '2024-01-15', 'BTW', '21.00', 'Credit', NULL, NULL, NULL), "
         "('acme', 8, 1, '1100', NULL, '2024-02-03', 'Bank', '110.00', 'Debit', NULL, NULL, '99.00'), "
         "('acme', 8, 2, '1300', NULL, '2024-02-03', 'Debiteur', '110.00', 'Credit', 'R1', 'F001', '99.00'), "
         "('acme', 9, 1, '1300', NULL, '2024-02-10', 'Debiteur', '10.05', 'Debit', 'R2', NULL, NULL), "
         "('acme', 9, 2, '8000', NULL, '2024-02-10', 'Omzet', '10.05', 'Credit', NULL, NULL, NULL), "
         "('acme', 10, 1, '1100', NULL, '2024-02-11', 'Concept', '5.00', 'Debit', NULL, NULL, NULL), "
         "('acme', 10, 2, '8000', NULL, '2024-02-11', 'Concept', '5.00', 'Credit', NULL, NULL, NULL), "
         "('acme', 3, 1, '1300', NULL, '2023-12-20', 'Oud', '50.00', 'Debit', NULL, NULL, NULL), "
         "('acme', 3, 2, '8000', NULL, '2023-12-20', 'Oud', '50.00', 'Credit', NULL, NULL, NULL)");
}

// The handler is called directly as a function, and the session travels in the x-session-id
// header. Pass another session to make the request as another user.
inline api::Response get(api::Handler& handler, std::string target, std::string session = "sess-clerk") {
    api::Request request = apitest::make_request("GET", std::move(target), {{"x-session-id", std::move(session)}});
    return handler(request);
}

}  // namespace exports_test
