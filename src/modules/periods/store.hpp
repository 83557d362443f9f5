#pragma once
// Fiscal periods of a company (table fiscal_periods): twelve monthly periods per fiscal year.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace storage_sqlite {

// Open and closed period counts of one fiscal year.
struct YearStatusCounts {
    std::int64_t open = 0;
    std::int64_t closed = 0;
};

namespace periods {
// Decodes a fiscal_periods row; a bad status is Storage "Invalid period status: <text>", a bad
// date "Invalid date: <reason>".
[[nodiscard]] core::DomainResult<FiscalPeriod> row_to_period(const sqlite::Row& row);
// The start month 1..12 from the setting text: digits with one optional leading '+'; text that
// does not parse as an unsigned 32-bit number gives 1, numbers are clamped to 1..12.
[[nodiscard]] unsigned start_month_from_setting(std::string_view text);
// Inserts the year's missing periods (Open) laid out from `start_month` (1..12) on the caller's
// connection, leaving existing rows as they are; a year whose dates the date type cannot hold is
// Validation, a failing insert Storage.
[[nodiscard]] core::DomainResult<void> ensure_fiscal_periods(sqlite::Connection& connection,
                                                             std::string_view company_id, std::int32_t fiscal_year,
                                                             unsigned start_month);
// As PeriodRepository::get_period, read on the caller's connection (inside its transaction).
[[nodiscard]] core::DomainResult<std::optional<FiscalPeriod>> get_period(sqlite::Connection& connection,
                                                                         std::string_view company_id,
                                                                         std::int32_t fiscal_year,
                                                                         std::uint8_t period_number);
}  // namespace periods

// Repository of fiscal periods; every statement runs on its own pooled connection.
// Safe to call from many threads at once.
class PeriodRepository {
public:
    explicit PeriodRepository(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}

    // Returns the period, or nullopt when it has no row (such a period counts as open).
    [[nodiscard]] core::DomainResult<std::optional<FiscalPeriod>> get_period(std::string_view company_id,
                                                                             std::int32_t fiscal_year,
                                                                             std::uint8_t period_number) const;
    // Returns the year's periods ascending by number; Storage on failure, no partial list.
    [[nodiscard]] core::DomainResult<std::vector<FiscalPeriod>> list_periods(std::string_view company_id,
                                                                             std::int32_t fiscal_year) const;
    // Marks the period Closed; succeeds (creating nothing) when it has no row.
    [[nodiscard]] core::DomainResult<void> close_period(std::string_view company_id, std::int32_t fiscal_year,
                                                        std::uint8_t period_number) const;
    // Marks every period of the year Closed; succeeds when there are none.
    [[nodiscard]] core::DomainResult<void> close_year(std::string_view company_id, std::int32_t fiscal_year) const;
    // Counts the company's closed periods over all years; Storage on failure.
    [[nodiscard]] core::DomainResult<std::int64_t> count_closed_periods(std::string_view company_id) const;
    // Counts the year's open and closed periods ((0, 0) without rows); Storage on failure.
    [[nodiscard]] core::DomainResult<YearStatusCounts> year_status_counts(std::string_view company_id,
                                                                          std::int32_t fiscal_year) const;
    // Inserts the year's missing periods (Open) from the company's fiscal_year_start_month,
    // leaving existing rows as they are; stops at the first failing insert (Storage); a year
    // whose dates the date type cannot hold is Validation.
    [[nodiscard]] core::DomainResult<void> ensure_fiscal_periods(std::string_view company_id,
                                                                 std::int32_t fiscal_year) const;

protected:
    std::shared_ptr<sqlite::Pool> pool_;
};

}  // namespace storage_sqlite
