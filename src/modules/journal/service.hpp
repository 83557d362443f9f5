#pragma once
// The booking gate: every transaction written through it passes the booking rules and the
// closed-period check before the transaction store writes it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/domain_error.hpp"
#include "json/enumeration.hpp"
#include "json/record.hpp"
#include "modules/journal/books.hpp"

namespace journal::service {

// How serious an advisory warning is.
enum class Severity { Info, Warning, Critical };

// "info", "warning" or "critical" (the JSON form).
[[nodiscard]] std::string_view to_string(Severity severity);

// An advisory record returned beside a booking by the post-booking checks; a plain value.
struct Warning {
    std::string check_name;
    Severity severity = Severity::Info;
    std::string message_key;
    nlohmann::ordered_json params;  // passed to the client as it is, keys in their own order
};

// "info", "warning", "critical"; read back by the same names.
constexpr auto describe(json::Tag<Severity>) {
    return json::enumeration<Severity>(
        "Severity", {{"info", Severity::Info}, {"warning", Severity::Warning}, {"critical", Severity::Critical}});
}

// Four keys, always, in this order: check_name, severity, message_key, params.
constexpr auto describe(json::Tag<Warning>) {
    using R = Warning;
    return json::record<R>("Warning", json::required("check_name", &R::check_name),
                           json::required("severity", &R::severity), json::required("message_key", &R::message_key),
                           json::required("params", &R::params));
}

// Checks the booking rules: at least one line, no negative amount, no blank account, debit
// total == credit total (by value). Returns the first rule broken (Validation or NotBalanced);
// pure, thread-safe.
[[nodiscard]] core::DomainResult<void> validate_transaction(const storage_sqlite::Transaction& transaction);

// Validates, refuses a closed period (PeriodClosed with the transaction's year and period) and
// stores the booking under the company's next number, which it returns; the given id is ignored.
[[nodiscard]] core::DomainResult<std::int64_t> create_transaction(const storage_sqlite::SqliteStorage& storage,
                                                                  const storage_sqlite::Transaction& transaction);

// As create_transaction, inside the caller's open write transaction on `connection` (begun
// IMMEDIATE by the caller, who commits or rolls back): the closed-period test reads on the same
// connection, and nothing of the booking outlives a rollback of the caller's transaction.
[[nodiscard]] core::DomainResult<std::int64_t> create_transaction_in(sqlite::Connection& connection,
                                                                     const storage_sqlite::Transaction& transaction);

// As create_transaction_in for each booking of `transactions` (all of one company) in order,
// written many rows per statement: the first one refused (by the rules, a closed period or
// storage) stops the run with that error after the earlier ones are written; the caller's
// rollback takes them back. Returns the first booking's number (the rest follow on; 0 for an
// empty list). Each period's status is read once per call.
[[nodiscard]] core::DomainResult<std::int64_t> create_transactions_in(
    sqlite::Connection& connection, std::span<const storage_sqlite::Transaction> transactions);

// As create_transaction for a storno (reverses_id set); refused with "error.already_reversed"
// when the booking it reverses has a reversal already (tested inside the storing transaction).
[[nodiscard]] core::DomainResult<std::int64_t> create_reversal(const storage_sqlite::SqliteStorage& storage,
                                                               const storage_sqlite::Transaction& reversal);

// Validates and rewrites the stored transaction named by company_id + id; refused with
// PeriodClosed when the new period or the stored transaction's period is closed.
[[nodiscard]] core::DomainResult<void> update_transaction(const storage_sqlite::SqliteStorage& storage,
                                                          const storage_sqlite::Transaction& transaction);

// Deletes the transaction unless its stored period is closed (PeriodClosed with the stored year
// and period); an id that does not exist succeeds and changes nothing.
[[nodiscard]] core::DomainResult<void> delete_transaction(const storage_sqlite::SqliteStorage& storage,
                                                          std::string_view company_id, std::int64_t id);

}  // namespace journal::service
