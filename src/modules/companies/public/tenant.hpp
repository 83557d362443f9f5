#pragma once
// What another module needs to lay down a company's own rows: its system groups and the tables
// that make up its financial state.

#include <array>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/sqlite.hpp"

namespace companies::store {

// Gives the company the five system groups with their default keys, creating the missing
// groups and leaving existing ones as they are; runs on the caller's connection (and
// transaction). Stops at the first failing statement; Storage then.
[[nodiscard]] core::DomainResult<void> seed_system_groups(sqlite::Connection& connection, std::string_view company_id);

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
