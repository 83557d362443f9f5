#pragma once
// The books' side of a year-end close and its reopen: the year's posted lines the close folds,
// and the removal of a booking the close generated. Every call runs on the caller's connection,
// inside the caller's IMMEDIATE transaction, so the figures read, the bookings written and the
// status set by one close are one unit no other booking can slip into.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/sqlite.hpp"

namespace ledger::closes {

// One posted line as a close reads it: account and side texts as stored, so that the close's
// own rules judge odd sides, the amount (the base amount when set, else the amount) and the
// relation it names (none when it names none or the column does not read as text).
struct YearLine {
    std::string account_id;
    std::optional<std::string> debit_credit;
    core::Decimal amount;
    std::optional<std::string> relation_id;
};

// The posted lines of the year on accounts of `type`, in storage order; Storage on failure, and
// Validation naming the booking, line and account of an amount that does not read as a decimal
// (never a zero).
[[nodiscard]] core::DomainResult<std::vector<YearLine>> posted_year_lines(sqlite::Connection& connection,
                                                                          std::string_view company_id,
                                                                          std::int32_t fiscal_year,
                                                                          formats::AccountType type);

// The ids of the company's chart accounts whose id is LIKE `pattern` (SQL LIKE: '%' any run, '_'
// one character, ASCII letters case-blind), in byte order; Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<std::string>> accounts_like(sqlite::Connection& connection,
                                                                         std::string_view company_id,
                                                                         std::string_view pattern);

// The type of the account, or nullopt when it has no row or its stored type is unknown.
[[nodiscard]] core::DomainResult<std::optional<formats::AccountType>> account_type(sqlite::Connection& connection,
                                                                                   std::string_view company_id,
                                                                                   std::string_view account_id);

// Whether the booking exists; Storage on failure.
[[nodiscard]] core::DomainResult<bool> booking_exists(sqlite::Connection& connection, std::string_view company_id,
                                                      std::int64_t transaction_id);

// Deletes the booking and its lines (a missing booking deletes nothing); Storage on failure.
// The caller judges whether the booking may go: this is for bookings a close generated itself.
[[nodiscard]] core::DomainResult<void> remove_generated_booking(sqlite::Connection& connection,
                                                                std::string_view company_id,
                                                                std::int64_t transaction_id);

}  // namespace ledger::closes
