#pragma once
// What the reports read: the books through the ledger's read face, the rest by statements of
// their own. All of them only read; each call takes pooled connections for its own duration, with
// no transaction around a report, so a booking committed while a report runs may be seen by one
// read and not by the next. Safe to call from many threads at once. Amounts count in the base
// currency by the ledger's rule; a stored amount that does not read fails the call as Storage,
// never as zero.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "modules/reports/account_sums.hpp"
#include "modules/reports/records.hpp"
#include "sql/pool.hpp"

namespace reports::store {

// The most accounts a report lists: the first ones by id (byte order).
inline constexpr std::int64_t account_limit = 10000;

// Twelve period figures, period 1 first.
using Months = std::array<core::Decimal, 12>;

// Returns the company's accounts (of one type when given) by id, at most account_limit.
[[nodiscard]] core::DomainResult<std::vector<AccountRow>> list_accounts(sqlite::Pool& pool, std::string_view company_id,
                                                                        std::optional<AccountType> type);

// Returns the window's posted lines that name a relation on accounts whose id is LIKE `pattern`,
// by relation id and then date, each with the relation's name when the relation exists.
[[nodiscard]] core::DomainResult<std::vector<RelationLine>> relation_lines(sqlite::Pool& pool,
                                                                           std::string_view company_id,
                                                                           const LineWindow& window,
                                                                           std::string_view pattern);

// Returns the company's name; nullopt when there is no such company or its name is NULL.
[[nodiscard]] core::DomainResult<std::optional<std::string>> company_name(sqlite::Pool& pool,
                                                                          std::string_view company_id);

// Returns per period 1..12 the signed sum of the year's posted lines on profit-and-loss accounts
// whose id begins with `prefix`, outside opening journals: credit lines add when
// `credit_positive`, else debit lines add; the other side subtracts.
[[nodiscard]] core::DomainResult<Months> monthly_totals(sqlite::Pool& pool, std::string_view company_id,
                                                        std::int32_t fiscal_year, std::string_view prefix,
                                                        bool credit_positive);

// Returns debit minus credit of the posted lines on liquid accounts (ids beginning "10" or "11")
// of every earlier fiscal year and of period 0 of this one.
[[nodiscard]] core::DomainResult<core::Decimal> liquid_opening(sqlite::Pool& pool, std::string_view company_id,
                                                               std::int32_t fiscal_year);

// Returns per period 1..12 debit minus credit of the year's posted lines on liquid accounts.
[[nodiscard]] core::DomainResult<Months> liquid_movements(sqlite::Pool& pool, std::string_view company_id,
                                                          std::int32_t fiscal_year);

// Returns debit minus credit of all posted lines on liquid accounts dated on or before `day`.
[[nodiscard]] core::DomainResult<core::Decimal> liquid_balance_on(sqlite::Pool& pool, std::string_view company_id,
                                                                  core::Date day);

// Returns the posted lines with an invoice reference on accounts beginning "13" or "16",
// outside period 0 and outside opening journals.
[[nodiscard]] core::DomainResult<std::vector<OpenItemLine>> open_item_lines(sqlite::Pool& pool,
                                                                            std::string_view company_id);

// Returns the company's recurring booking templates that have a next run date.
[[nodiscard]] core::DomainResult<std::vector<RecurringTemplate>> recurring_templates(sqlite::Pool& pool,
                                                                                     std::string_view company_id);

// Returns per bank, purchase, sales and cash journal its posted transaction count per period of
// the year (one row with no period for a journal without any).
[[nodiscard]] core::DomainResult<std::vector<JournalPeriodCount>> journal_period_counts(sqlite::Pool& pool,
                                                                                        std::string_view company_id,
                                                                                        std::int32_t fiscal_year);

// Returns the number of the company's received mails still waiting to be handled.
[[nodiscard]] core::DomainResult<std::int64_t> pending_mail_count(sqlite::Pool& pool, std::string_view company_id);

}  // namespace reports::store
