#pragma once
// What another module needs to lay down a company's own rows: its system groups and the tables
// that make up its financial state.

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/sqlite.hpp"

namespace companies::store {

// Gives the company the five system groups with their default keys, creating the missing
// groups and leaving existing ones as they are; runs on the caller's connection (and
// transaction). Stops at the first failing statement; Storage then.
[[nodiscard]] core::DomainResult<void> seed_system_groups(sqlite::Connection& connection, std::string_view company_id);

// Removes the company's rows that belong to it only through a row of another table of its (such
// as a message's attachments), on the caller's connection and transaction; Storage on failure.
using DependentRowsRemover =
    std::function<core::DomainResult<void>(sqlite::Connection& connection, std::string_view company_id)>;

// Registers `remover` for the rows that hang on `table`, replacing one registered for that table:
// a company's removal runs it before it deletes the company's rows of the company tables, and
// only when the schema holds `table`. Call at install, before any request; not thread-safe.
void register_dependent_rows(std::string table, DependentRowsRemover remover);

// The fifteen tables that make up a company's financial state, in copy order.
inline constexpr std::array<std::string_view, 15> scenario_copy_tables = {"settings",
                                                                          "ledger_accounts",
                                                                          "journals",
                                                                          "fiscal_years",
                                                                          "fiscal_periods",
                                                                          "vat_codes",
                                                                          "ob_rubriek_mapping",
                                                                          "relations",
                                                                          "relation_bank_accounts",
                                                                          "transactions",
                                                                          "transaction_lines",
                                                                          "budgets",
                                                                          "annual_report_texts",
                                                                          "margin_period_totals",
                                                                          "sequences"};

}  // namespace companies::store
