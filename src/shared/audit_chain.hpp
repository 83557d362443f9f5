#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

// The hash-chained audit log's one writer. Every chained row's row_hash covers its fields and
// the previous row's hash, so an edit of a stored row breaks the chain from that row on.
namespace audit_chain {

// Characters of one client-given text kept in an audit row or a log line.
inline constexpr std::size_t max_client_text_chars = 256;
// Characters of the details of one audit row.
inline constexpr std::size_t max_details_chars = 1024;

// Returns the text cut after `max_chars` UTF-8 characters and then marked "…[cut]", or the
// text itself when it is not longer. Pure.
[[nodiscard]] std::string clip_text(std::string_view text, std::size_t max_chars = max_client_text_chars);

// Returns the 64-hex row hash: SHA-256 over the eight texts joined by 0x1E. Pure.
[[nodiscard]] std::string compute_row_hash(std::string_view prev_hash, std::string_view company_id,
                                           std::string_view user_id, std::string_view action,
                                           std::string_view entity_type, std::string_view entity_id,
                                           std::string_view details, std::string_view timestamp);

// Appends one chained row with user NULL (entity id, company and action cut by clip_text, details
// at max_details_chars, since they may carry client text); failures are logged (never passed on) and the
// caller's change stands. Runs its own immediate transaction on its own pool connection.
void append_entry(sqlite::Pool& pool, std::string_view company_id, std::string_view action,
                  std::string_view entity_type, std::string_view entity_id, std::optional<std::string_view> details);

// The same with an optional user id (the request log's form).
void append_entry_with_user(sqlite::Pool& pool, std::string_view company_id, std::optional<std::string_view> user_id,
                            std::string_view action, std::string_view entity_type, std::string_view entity_id,
                            std::optional<std::string_view> details);

// The append at a given time stamp ("%Y-%m-%d %H:%M:%S"); returns the failure instead of only
// logging it. A failed read of the last hash rolls back: no row chains to an empty hash.
[[nodiscard]] sqlite::Result<void> try_append(sqlite::Pool& pool, std::string_view company_id,
                                              std::optional<std::string_view> user_id, std::string_view action,
                                              std::string_view entity_type, std::string_view entity_id,
                                              std::optional<std::string_view> details, std::string_view timestamp);

// One row of the chain as a caller describes it; texts are cut as append_entry cuts them.
struct Entry {
    std::string company_id;
    std::optional<std::string> user_id;
    std::string action;
    std::string entity_type;
    std::string entity_id;
    std::optional<std::string> details;
};

// A row with the time stamp it is to carry ("%Y-%m-%d %H:%M:%S").
struct StampedEntry {
    Entry entry;
    std::string timestamp;
};

// Appends the rows in the order given, chained one after the other, in one immediate transaction
// on its own pool connection: one commit for all of them. Any failure takes every one of them
// back and is returned (nothing written then). Texts are cut as append_entry cuts them.
[[nodiscard]] sqlite::Result<void> try_append_all(sqlite::Pool& pool, std::span<const StampedEntry> rows);

// Appends the row on `connection` inside the caller's open write transaction, stamped now: the
// caller's commit keeps it with the caller's change, a rollback takes both back. The failure is
// returned, never only logged; a failed read of the last hash writes nothing.
[[nodiscard]] sqlite::Result<void> append_on(sqlite::Connection& connection, const Entry& entry);

// The outcome of a walk over the chain.
struct ChainVerdict {
    bool ok = true;
    std::int64_t chained_rows = 0;
    std::int64_t legacy_rows = 0;
    std::optional<std::int64_t> first_broken_id;
};
// One stored row as the walk reads it; a NULL column is the empty text.
struct ChainRow {
    std::int64_t id = 0;
    std::string company_id;
    std::string user_id;
    std::string action;
    std::string entity_type;
    std::string entity_id;
    std::string details;
    std::string timestamp;
    std::string prev_hash;
    std::string row_hash;
};

// The query whose columns, in this order, fill ChainRow: every audit row in id order.
inline constexpr std::string_view chain_rows_sql =
    "SELECT id, company_id, user_id, action, entity_type, entity_id, details, timestamp, prev_hash, row_hash "
    "FROM audit_log ORDER BY id";

// Walks the rows in the order given: a row without hash counts as legacy, the first row whose
// prev_hash or row_hash does not follow from the rows before it ends the walk as broken. Pure.
[[nodiscard]] ChainVerdict verify_chain_rows(std::span<const ChainRow> rows);

// Walks every row in id order; the database error when the table cannot be read.
[[nodiscard]] sqlite::Result<ChainVerdict> verify_chain(sqlite::Pool& pool);

}  // namespace audit_chain
