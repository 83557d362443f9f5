#pragma once
// The chart of accounts of a company (table ledger_accounts), the balance of one account and the
// posted lines booked on it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/paging.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace ledger {

// Filter of the account list; an absent field leaves the rows unfiltered on that point.
struct AccountFilter {
    std::optional<std::string> search;  // id or description contains it (LIKE, ASCII case-blind)
    std::optional<AccountType> account_type;
    std::optional<std::string> category;  // compared exactly
};

// Debit and credit totals of one account over a fiscal year; balance = debit - credit.
struct AccountBalance {
    std::string account_id;
    std::string description;
    AccountType account_type{};
    core::Decimal debit;
    core::Decimal credit;
    core::Decimal balance;
};

// Decodes a ledger_accounts row; an unknown type is Storage "Unknown account type in DB: <text>".
[[nodiscard]] core::DomainResult<LedgerAccount> row_to_account(const sqlite::Row& row);

// Repository of ledger accounts; validates nothing beyond the delete guard.
// Every operation takes its own pooled connection; safe to call from many threads at once.
class LedgerRepository {
public:
    explicit LedgerRepository(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}

    // Returns the account, or nullopt when absent; Storage on failure.
    [[nodiscard]] core::DomainResult<std::optional<LedgerAccount>> get_account(std::string_view company_id,
                                                                               std::string_view id) const;
    // Returns one page of the filtered accounts and the count of all matches; Storage on failure.
    [[nodiscard]] core::DomainResult<storage_sqlite::PaginatedResult<LedgerAccount>> list_accounts(
        std::string_view company_id, const AccountFilter& filter, const storage_sqlite::PaginationParams& params) const;
    // Inserts the account; an existing key or unknown company is Storage with SQLite's message.
    [[nodiscard]] core::DomainResult<void> create_account(const LedgerAccount& account) const;
    // Rewrites the account's fields and updated_at; NotFound ("LedgerAccount") when no row matches.
    [[nodiscard]] core::DomainResult<void> update_account(const LedgerAccount& account) const;
    // Deletes the account unless transaction lines use it (Validation "Cannot delete account ...");
    // the count and the delete share one immediate transaction, so no line can slip in between.
    [[nodiscard]] core::DomainResult<void> delete_account(std::string_view company_id, std::string_view id) const;
    // Returns whether the account exists; Storage on failure.
    [[nodiscard]] core::DomainResult<bool> account_exists(std::string_view company_id, std::string_view id) const;
    // Sums the posted lines of the account in the year (periods 1..up_to_period when given);
    // NotFound("LedgerAccount", id) for an unknown account; Storage for an unreadable amount.
    [[nodiscard]] core::DomainResult<AccountBalance> account_balance(std::string_view company_id,
                                                                     std::string_view account_id,
                                                                     std::int32_t fiscal_year,
                                                                     std::optional<std::uint8_t> up_to_period) const;

protected:
    std::shared_ptr<sqlite::Pool> pool_;
};

}  // namespace ledger

namespace ledger {

// One posted line on an account with its booking's journal, date and description, as stored.
struct AccountEntry {
    std::int64_t transaction_id = 0;
    std::int64_t line_nr = 0;
    std::string journal_id;
    std::string date;
    std::string tx_description;
    std::string description;
    core::Decimal amount;
    std::string debit_credit;
    std::optional<std::string> relation_id;
    std::optional<std::string> doc_ref;
};

// Returns one page of the account's lines of posted bookings of the year, by booking date,
// booking id and line number. Storage on failure (a row that does not decode included).
[[nodiscard]] core::DomainResult<std::vector<AccountEntry>> account_entries_page(
    sqlite::Pool& pool, std::string_view company_id, std::string_view account_id, std::int32_t fiscal_year,
    std::int64_t limit, std::int64_t offset);

// Returns how many lines account_entries_page selects over all pages. Storage on failure.
[[nodiscard]] core::DomainResult<std::int64_t> account_entries_count(sqlite::Pool& pool, std::string_view company_id,
                                                                     std::string_view account_id,
                                                                     std::int32_t fiscal_year);

}  // namespace ledger
