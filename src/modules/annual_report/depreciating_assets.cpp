/*
 * Reads the fixed-asset register for assets that have a depreciation method. One query counts them
 * for a company whatever the year, and the other lists the expense accounts they name for one
 * fiscal year. Both take any stored method other than 'none' as depreciating.
 */
#include "modules/annual_report/public/fixed_assets.hpp"

#include <utility>

#include "modules/ledger/public/periods.hpp"
#include "sql/repository_support.hpp"

namespace annual_report::fixed_assets {

core::DomainResult<std::int64_t> depreciating_count(sqlite::Pool& pool, std::string_view company_id) {
    return storage_sqlite::support::count_rows(
        pool, "SELECT COUNT(*) FROM fixed_assets WHERE company_id = ?1 AND depreciation_method != 'none'", company_id);
}

// An account comes back once for each asset that names it, so three machines on one account give
// three equal entries.
core::DomainResult<std::vector<std::string>> depreciating_expense_accounts(sqlite::Pool& pool,
                                                                           std::string_view company_id,
                                                                           std::int32_t year) {
    // The fiscal year's own days: an April year holds the February machines after it.
    auto days = ledger::periods::year_days(pool, company_id, year);
    if (!days) return std::unexpected(std::move(days.error()));
    // A year without periods has no first or last day to bind below.
    if (days->periods.empty()) return std::vector<std::string>{};
    // Both bounds are inclusive: an asset disposed of on the first day or bought on the last still
    // counts.
    auto rows = pool.query(
        "SELECT fa.expense_account_id FROM fixed_assets fa WHERE fa.company_id = ?1 AND fa.depreciation_method != "
        "'none' AND fa.expense_account_id IS NOT NULL AND (fa.disposed_date IS NULL OR fa.disposed_date >= ?2) AND "
        "fa.purchase_date <= ?3",
        company_id, days->first_day(), days->last_day());
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::vector<std::string> accounts;
    for (const auto& row : *rows) {
        auto account = row.get_at<std::optional<std::string>>(0);
        if (account && *account) accounts.push_back(std::move(**account));
    }
    return accounts;
}

}  // namespace annual_report::fixed_assets
