#pragma once
// The demo books: a small Dutch partnership's chart of accounts, journals, two customers and two
// suppliers, nine bookings of the current year and one monthly recurring purchase template, and
// the seed that writes them into a company.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/domain_error.hpp"
#include "modules/companies/records.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/pool.hpp"

namespace demo_fixture {

// The name a company row gets when the seed creates it.
inline constexpr std::string_view demo_company_name = "Demo Administratie VOF";
// The template's id; unique across all companies.
inline constexpr std::string_view demo_template_id = "tpl-saas-parisian";

// One line specification of a demo booking.
struct DemoLine {
    std::string_view account_id;
    std::string_view amount;
    std::optional<std::string_view> relation_id;
    formats::DebitCredit side = formats::DebitCredit::Debit;
    std::optional<std::string_view> reference;
};

// One demo booking: month and day of the demo year, journal, description and lines.
struct DemoTransaction {
    unsigned month = 1;
    unsigned day = 1;
    std::string journal_id;
    std::string description;
    std::vector<DemoLine> lines;
};

// Returns the nine demo bookings in storage order.
[[nodiscard]] std::vector<DemoTransaction> demo_transactions();

// Returns the template's `lines` JSON text (two lines, no blanks between tokens).
[[nodiscard]] std::string demo_template_lines();

// Returns one TransactionLine per specification, numbered from 1, each with the booking's
// description and date; an amount that does not read as a decimal is 0. Pure.
[[nodiscard]] std::vector<ledger::TransactionLine> build_demo_lines(std::span<const DemoLine> specifications,
                                                                    std::string_view description,
                                                                    const core::Date& date);

// Stores one demo booking under the company's next number; Validation "invalid demo date Y-M-D"
// for a date that does not exist (nothing stored), else the store's failure.
[[nodiscard]] core::DomainResult<void> insert_demo_transaction(const std::shared_ptr<sqlite::Pool>& pool,
                                                               std::string_view company_id,
                                                               const DemoTransaction& transaction, std::int32_t year);

// Writes the demo books into the company (after emptying its bookings, templates, relations,
// journals and accounts when `wipe`), creating the company row (with its system groups) when
// missing; existing accounts, journals, relations and the template id are left alone, the nine
// bookings are added at every run. Returns what this run created; the first failure otherwise
// (rows written before it stay). Statement by statement, no enclosing transaction.
[[nodiscard]] core::DomainResult<companies::SeedSummary> seed_demo_company(const std::shared_ptr<sqlite::Pool>& pool,
                                                                           std::string_view company_id, bool wipe);

}  // namespace demo_fixture
