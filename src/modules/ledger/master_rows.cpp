/*
 * Writes accounts and journals as single SQL statements and carries out held changes by turning
 * them into those writes. apply_account_change and apply_journal_change pick the operation, decode
 * the payload where one is needed, and then call the same insert, update and delete functions that
 * are open to other callers. Deletes of both kinds share one path that first makes sure nothing
 * refers to the row. Nothing here begins or commits a transaction, so a delete's checks and its
 * write hold together only inside the caller's.
 */
#include "modules/ledger/master_rows.hpp"

#include <string>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "http/row_holders.hpp"
#include "json/decode.hpp"
#include "modules/ledger/wire/records_json.hpp"
#include "sql/repository_support.hpp"

namespace ledger::master_rows {
namespace {

using core::DomainError;
using core::DomainResult;
using storage_sqlite::support::count_value;
using storage_sqlite::support::storage_error;

constexpr std::string_view insert_account_sql =
    "INSERT INTO ledger_accounts (company_id, id, description, account_type, category, rgs_code) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// Company and id appear only in the WHERE clause, so an update cannot rename an account or move it
// to another company.
constexpr std::string_view update_account_sql =
    "UPDATE ledger_accounts SET description = ?3, account_type = ?4, category = ?5, "
    "rgs_code = ?6, updated_at = ?7 WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view count_account_lines =
    "SELECT COUNT(*) FROM transaction_lines WHERE company_id = ?1 AND account_id = ?2";
constexpr std::string_view delete_account_sql = "DELETE FROM ledger_accounts WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view insert_journal_sql =
    "INSERT INTO journals (company_id, id, description, journal_type) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view update_journal_sql =
    "UPDATE journals SET description = ?3, journal_type = ?4 WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view count_journal_use =
    "SELECT COUNT(*) FROM transactions WHERE company_id = ?1 AND journal_id = ?2";
constexpr std::string_view delete_journal_sql = "DELETE FROM journals WHERE company_id = ?1 AND id = ?2";

// For inserts the number of changed rows says nothing more, so only a storage failure is turned
// into an error.
DomainResult<void> done(const sqlite::Result<std::size_t>& changed) {
    if (!changed) return std::unexpected(storage_error(changed.error()));
    return {};
}

// As `done`, for a statement on one named row: no row changed means the row is not there.
DomainResult<void> done_on(const sqlite::Result<std::size_t>& changed, std::string_view entity, std::string_view id) {
    if (!changed) return std::unexpected(storage_error(changed.error()));
    // SQLite counts a row that an UPDATE matched even if its values stay the same, so saving
    // identical data again is not reported as not found.
    if (*changed == 0) return std::unexpected(DomainError::not_found(std::string(entity), std::string(id)));
    return {};
}

// The delete of a row nothing refers to: neither the books (counted by `count_sql`) nor a row of
// another module (the declared holders of the kind `named`); the caller's write lock keeps a
// reference from slipping in between the questions and the delete.
DomainResult<void> delete_unreferenced(sqlite::Connection& connection, std::string_view count_sql,
                                       std::string_view delete_sql, std::string_view noun, std::string_view references,
                                       std::string_view entity, std::string_view named, std::string_view company_id,
                                       std::string_view id) {
    auto row = connection.query_optional(count_sql, company_id, id);
    if (!row) return std::unexpected(storage_error(row.error()));
    auto count = count_value(*row);
    if (!count) return std::unexpected(count.error());
    // The books are asked first, so the refusal can give a number. With three lines on account
    // 1000 it reads "Cannot delete account '1000': 3 transaction lines reference it".
    if (*count > 0) {
        return std::unexpected(DomainError::validation("Cannot delete " + std::string(noun) + " '" + std::string(id) +
                                                       "': " + std::to_string(*count) + " " + std::string(references)));
    }
    // The release comes after both questions, so nothing is released for a row that is still in
    // use. A row that never existed passes them with a count of 0 and is only reported by done_on,
    // which is why the caller must roll back on an error.
    if (auto unnamed = api::require_unnamed(connection, named, company_id, id); !unnamed) return unnamed;
    if (auto released = api::release_named(connection, named, company_id, id); !released) return released;
    return done_on(connection.execute(delete_sql, company_id, id), entity, id);
}

// The record a held change carries, read from its payload as the route that offered it wrote it.
template <class Record>
DomainResult<Record> payload_of(const MasterDataChange& change) {
    // The "payload: " prefix tells a reader of the error that the held change could not be
    // decoded, as opposed to a decoded record being refused.
    auto decoded = json::decode_text<Record>(change.payload);
    if (!decoded) return std::unexpected(DomainError::validation("payload: " + decoded.error().to_string()));
    return std::move(*decoded);
}

// Update and delete need the entity id to find their row, so its absence is a validation error.
// Create does not call this.
DomainResult<std::string> entity_of(const MasterDataChange& change) {
    if (!change.entity_id) return std::unexpected(DomainError::validation("missing entity_id"));
    return std::string(*change.entity_id);
}

// Names both parts of the pair that was not understood, for example "unknown entity/operation:
// journal/archive".
DomainError unknown(const MasterDataChange& change) {
    return DomainError::validation("unknown entity/operation: " + std::string(change.entity_type) + "/" +
                                   std::string(change.operation));
}

}  // namespace

// An id or description made up only of blanks counts as empty. Trimming serves the test alone: the
// account is const, and insert_account stores its text with any surrounding blanks.
DomainResult<void> check_new_account(const ledger::LedgerAccount& account) {
    if (core::trim(account.id).empty()) return std::unexpected(DomainError::validation("Account ID cannot be empty"));
    if (core::trim(account.description).empty())
        return std::unexpected(DomainError::validation("Account description cannot be empty"));
    return {};
}

// The type is stored as the text from formats::to_string, the same text that
// require_account_of_type compares with later. The two must keep using the same function.
DomainResult<void> insert_account(sqlite::Connection& connection, const ledger::LedgerAccount& account) {
    return done(connection.execute(insert_account_sql, account.company_id, account.id, account.description,
                                   formats::to_string(account.account_type), account.category, account.rgs_code));
}

// The time for updated_at is taken here and not from the record, so a value supplied by the caller
// has no influence on it.
DomainResult<void> update_account(sqlite::Connection& connection, const ledger::LedgerAccount& account) {
    return done_on(connection.execute(update_account_sql, account.company_id, account.id, account.description,
                                      formats::to_string(account.account_type), account.category, account.rgs_code,
                                      core::clock::now_sql_text()),
                   "LedgerAccount", account.id);
}

// The last two views are company and then id. Both have the same type, so the compiler will not
// notice if they are swapped.
DomainResult<void> delete_account(sqlite::Connection& connection, std::string_view company_id, std::string_view id) {
    return delete_unreferenced(connection, count_account_lines, delete_account_sql, "account",
                               "transaction lines reference it", "LedgerAccount", api::named_kind::account, company_id,
                               id);
}

DomainResult<void> insert_journal(sqlite::Connection& connection, const ledger::Journal& journal) {
    return done(connection.execute(insert_journal_sql, journal.company_id, journal.id, journal.description,
                                   formats::to_string(journal.journal_type)));
}

DomainResult<void> update_journal(sqlite::Connection& connection, const ledger::Journal& journal) {
    return done_on(connection.execute(update_journal_sql, journal.company_id, journal.id, journal.description,
                                      formats::to_string(journal.journal_type)),
                   "Journal", journal.id);
}

// Journals are counted in transactions, whereas accounts are counted in transaction_lines, because
// a journal is named by the transaction as a whole.
DomainResult<void> delete_journal(sqlite::Connection& connection, std::string_view company_id, std::string_view id) {
    return delete_unreferenced(connection, count_journal_use, delete_journal_sql, "journal", "transactions exist",
                               "Journal", api::named_kind::journal, company_id, id);
}

DomainResult<void> apply_account_change(sqlite::Connection& connection, const MasterDataChange& change) {
    // Delete is handled before any decoding, as it needs only the entity id. A delete therefore
    // succeeds or fails without regard to its payload.
    if (change.operation == "delete") {
        auto id = entity_of(change);
        if (!id) return std::unexpected(id.error());
        return delete_account(connection, change.company_id, *id);
    }
    // Checked before the payload is read, so an unsupported operation is reported as such even
    // when the payload cannot be decoded either.
    if (change.operation != "create" && change.operation != "update") return std::unexpected(unknown(change));
    auto account = payload_of<ledger::LedgerAccount>(change);
    if (!account) return std::unexpected(account.error());
    // The company is the change's own, whatever the payload says.
    account->company_id = std::string(change.company_id);
    // A create takes the account id from the payload and ignores the change's entity id.
    if (change.operation == "create") {
        if (auto valid = check_new_account(*account); !valid) return valid;
        return insert_account(connection, *account);
    }
    auto id = entity_of(change);
    if (!id) return std::unexpected(id.error());
    // The row to update is the one the change names. If the payload says 1000 and the entity id is
    // 1100, account 1100 is rewritten and 1000 is left alone.
    account->id = std::move(*id);
    return update_account(connection, *account);
}

// Takes the same path as apply_account_change: delete without a payload, then the operation check,
// then the decoding.
DomainResult<void> apply_journal_change(sqlite::Connection& connection, const MasterDataChange& change) {
    if (change.operation == "delete") {
        auto id = entity_of(change);
        if (!id) return std::unexpected(id.error());
        return delete_journal(connection, change.company_id, *id);
    }
    if (change.operation != "create" && change.operation != "update") return std::unexpected(unknown(change));
    auto journal = payload_of<ledger::Journal>(change);
    if (!journal) return std::unexpected(journal.error());
    // Overwrites the company from the payload, so a change cannot write into the books of a
    // company other than its own.
    journal->company_id = std::string(change.company_id);
    if (change.operation == "create") return insert_journal(connection, *journal);
    auto id = entity_of(change);
    if (!id) return std::unexpected(id.error());
    // As with accounts, the id in the payload gives way to the entity id, which keeps an update
    // from landing on another journal.
    journal->id = std::move(*id);
    return update_journal(connection, *journal);
}

}  // namespace ledger::master_rows
