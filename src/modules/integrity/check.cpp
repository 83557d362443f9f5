#include "modules/integrity/check.hpp"

#include <optional>
#include <vector>

#include "core/date.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "shared/settings.hpp"

namespace routes::integrity {

namespace {

using core::Decimal;
using core::DomainError;
using core::DomainResult;

constexpr std::string_view log_target = "corvanta::integrity";

constexpr std::string_view lines_sql = "SELECT debit_credit, amount FROM transaction_lines WHERE company_id = ?1";
constexpr std::string_view last_check_description = "Last DB integrity check (ISO timestamp)";
constexpr std::string_view off_amount_description = "Imbalance debit-credit over all transaction lines (0 = balanced)";

// The column as text; a value stored in another form (the schema declares both as text) is
// read as no text, which counts as a zero amount or a side other than Debit.
std::optional<std::string> text_at(const sqlite::Row& row, std::size_t index) {
    auto value = row.get_at<std::optional<std::string>>(index);
    if (!value) return std::nullopt;
    return std::move(*value);
}

DomainResult<LedgerTotals> sum_lines(const std::vector<sqlite::Row>& rows) {
    LedgerTotals totals;
    for (const auto& row : rows) {
        const auto side = text_at(row, 0);
        const auto amount_text = text_at(row, 1);
        Decimal amount;
        if (amount_text) {
            if (auto parsed = Decimal::parse(*amount_text)) amount = *parsed;
        }
        auto& total = side && *side == "Debit" ? totals.debit : totals.credit;
        const auto sum = total.checked_add(amount);
        if (!sum) return std::unexpected(DomainError::validation("Ledger totals exceed the supported amount range"));
        total = *sum;
    }
    return totals;
}

}  // namespace

bool off_amount_is_zero(std::string_view text) {
    const auto value = Decimal::parse(text);
    return !value || value->is_zero();
}

DomainResult<Decimal> check_company(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = pool.query(lines_sql, company_id);
    if (!rows) return std::unexpected(storage_error_from_db(rows.error()));
    auto totals = sum_lines(*rows);
    if (!totals) return std::unexpected(std::move(totals.error()));
    const auto difference = totals->debit.checked_sub(totals->credit);
    if (!difference) {
        return std::unexpected(DomainError::validation("Ledger totals exceed the supported amount range"));
    }
    const std::string now = core::DateTime::now().to_rfc3339();
    if (auto done =
            storage_sqlite::write_setting(pool, company_id, "integrity_last_check", now, last_check_description);
        !done) {
        return std::unexpected(storage_error_from_db(done.error()));
    }
    if (auto done = storage_sqlite::write_setting(pool, company_id, "integrity_off_amount", difference->to_string(),
                                                  off_amount_description);
        !done) {
        return std::unexpected(storage_error_from_db(done.error()));
    }
    if (!difference->is_zero()) {
        core::log::warn(log_target, "DB-integrity check: company '{}' off by {} (debit {} vs credit {})",
                        core::escape_control(company_id), difference->to_string(), totals->debit.to_string(),
                        totals->credit.to_string());
    }
    return *difference;
}

void check_all_companies(sqlite::Pool& pool) {
    auto rows = pool.query("SELECT id FROM companies");
    if (!rows) {
        core::log::warn(log_target, "Integrity check: failed to list companies: {}", rows.error().to_string());
        return;
    }
    for (const auto& row : *rows) {
        auto id = row.get_at<std::string>(0);
        if (!id) continue;
        if (auto checked = check_company(pool, *id); !checked) {
            core::log::warn(log_target, "Integrity check failed for company '{}': {}", core::escape_control(*id),
                            checked.error().debug_string());
        }
    }
}

}  // namespace routes::integrity
