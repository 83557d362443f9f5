#include "modules/journal/service.hpp"

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "core/text.hpp"

namespace journal::service {

namespace {

using core::DomainError;
using core::DomainResult;
using storage_sqlite::PeriodStatus;
using storage_sqlite::Transaction;

// PeriodClosed for the given key when its period row exists and is Closed; a missing row is open.
DomainResult<void> refuse_closed(const storage_sqlite::SqliteStorage& storage, std::string_view company_id,
                                 std::int32_t fiscal_year, std::uint8_t period_number) {
    auto period = storage.get_period(company_id, fiscal_year, period_number);
    if (!period) return std::unexpected(period.error());
    if (*period && (*period)->status == PeriodStatus::Closed) {
        return std::unexpected(DomainError::period_closed(fiscal_year, period_number));
    }
    return {};
}

// Whether the booking's period row, read on `connection`, exists and is Closed.
DomainResult<bool> period_closed_on(sqlite::Connection& connection, const Transaction& transaction) {
    auto period = storage_sqlite::periods::get_period(connection, transaction.company_id, transaction.fiscal_year,
                                                      transaction.period_number);
    if (!period) return std::unexpected(period.error());
    return *period && (*period)->status == PeriodStatus::Closed;
}

}  // namespace

std::string_view to_string(Severity severity) {
    switch (severity) {
        case Severity::Info: return "info";
        case Severity::Warning: return "warning";
        case Severity::Critical: return "critical";
    }
    return "info";
}

DomainResult<void> validate_transaction(const Transaction& transaction) {
    if (transaction.lines.empty()) {
        return std::unexpected(DomainError::validation("Transaction must have at least one line"));
    }
    core::Decimal debit;
    core::Decimal credit;
    for (const auto& line : transaction.lines) {
        if (line.amount.is_negative()) {
            return std::unexpected(DomainError::validation("Line " + std::to_string(line.line_nr) +
                                                           " has negative amount " + line.amount.to_string()));
        }
        if (core::trim(line.account_id).empty()) {
            return std::unexpected(
                DomainError::validation("Line " + std::to_string(line.line_nr) + " has empty account_id"));
        }
        auto& total = line.debit_credit == storage_sqlite::DebitCredit::Debit ? debit : credit;
        // A sum beyond the decimal range is refused rather than wrapped or rounded.
        const auto sum = total.checked_add(line.amount);
        if (!sum) {
            return std::unexpected(DomainError::validation("Transaction totals exceed the supported amount range"));
        }
        total = *sum;
    }
    if (debit != credit) return std::unexpected(DomainError::not_balanced(debit, credit));
    return {};
}

namespace {

// The booking keeps the rules and its own period is open.
DomainResult<void> check_bookable(const storage_sqlite::SqliteStorage& storage, const Transaction& transaction) {
    if (auto valid = validate_transaction(transaction); !valid) return valid;
    return refuse_closed(storage, transaction.company_id, transaction.fiscal_year, transaction.period_number);
}

}  // namespace

DomainResult<std::int64_t> create_transaction(const storage_sqlite::SqliteStorage& storage,
                                              const Transaction& transaction) {
    if (auto bookable = check_bookable(storage, transaction); !bookable) return std::unexpected(bookable.error());
    return storage.create_transaction(transaction);
}

DomainResult<std::int64_t> create_transaction_in(sqlite::Connection& connection, const Transaction& transaction) {
    if (auto valid = validate_transaction(transaction); !valid) return std::unexpected(valid.error());
    auto closed = period_closed_on(connection, transaction);
    if (!closed) return std::unexpected(closed.error());
    if (*closed) return std::unexpected(DomainError::period_closed(transaction.fiscal_year, transaction.period_number));
    return storage_sqlite::TransactionStore::insert_transaction_on(connection, transaction);
}

DomainResult<std::int64_t> create_transactions_in(sqlite::Connection& connection,
                                                  std::span<const Transaction> transactions) {
    // The caller holds the write lock, so a period read once stays as read for the whole call.
    std::map<std::tuple<std::string, std::int32_t, std::uint8_t>, bool> closed;
    std::optional<core::DomainError> refused;
    std::size_t accepted = 0;
    for (; accepted < transactions.size(); ++accepted) {
        const Transaction& transaction = transactions[accepted];
        if (auto valid = validate_transaction(transaction); !valid) {
            refused = valid.error();
            break;
        }
        auto key = std::tuple{transaction.company_id, transaction.fiscal_year, transaction.period_number};
        auto known = closed.find(key);
        if (known == closed.end()) {
            auto is_closed = period_closed_on(connection, transaction);
            if (!is_closed) {
                refused = is_closed.error();
                break;
            }
            known = closed.emplace(std::move(key), *is_closed).first;
        }
        if (known->second) {
            refused = DomainError::period_closed(transaction.fiscal_year, transaction.period_number);
            break;
        }
    }
    // The bookings before a refused one are written first, so a storage failure among them is
    // reported before the refusal, as one booking at a time would.
    auto first = storage_sqlite::TransactionStore::insert_transactions_on(connection, transactions.first(accepted));
    if (!first) return first;
    if (refused) return std::unexpected(std::move(*refused));
    return first;
}

DomainResult<std::int64_t> create_reversal(const storage_sqlite::SqliteStorage& storage, const Transaction& reversal) {
    if (auto bookable = check_bookable(storage, reversal); !bookable) return std::unexpected(bookable.error());
    return storage.create_reversal(reversal);
}

DomainResult<void> update_transaction(const storage_sqlite::SqliteStorage& storage, const Transaction& transaction) {
    if (auto bookable = check_bookable(storage, transaction); !bookable) return std::unexpected(bookable.error());
    // Moving a booking out of a closed period would change that period just as much as moving
    // one into it, so the stored version's period is checked as well.
    auto stored = storage.get_transaction(transaction.company_id, transaction.id);
    if (!stored) return std::unexpected(stored.error());
    // The same period was checked just above; only a different one needs its own look-up.
    const bool same_period = *stored && (*stored)->company_id == transaction.company_id &&
                             (*stored)->fiscal_year == transaction.fiscal_year &&
                             (*stored)->period_number == transaction.period_number;
    if (*stored && !same_period) {
        if (auto open = refuse_closed(storage, (*stored)->company_id, (*stored)->fiscal_year, (*stored)->period_number);
            !open) {
            return std::unexpected(open.error());
        }
    }
    return storage.update_transaction(transaction);
}

DomainResult<void> delete_transaction(const storage_sqlite::SqliteStorage& storage, std::string_view company_id,
                                      std::int64_t id) {
    auto stored = storage.get_transaction(company_id, id);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) {
        if (auto open = refuse_closed(storage, company_id, (*stored)->fiscal_year, (*stored)->period_number); !open) {
            return std::unexpected(open.error());
        }
    }
    return storage.delete_transaction(company_id, id);
}

}  // namespace journal::service
