#pragma once
// Every statement of the bank routes: staging lines (insert, list, count, dismiss, the mark of
// a line being booked) and the lines behind the open items.
// Each call takes its own pooled connection, or works on the one it is given; safe from many
// threads at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "formats/bank/statement.hpp"
#include "modules/bank/records.hpp"
#include "modules/bank/rules.hpp"
#include "modules/bank_rules/public/matching.hpp"
#include "sql/pool.hpp"

namespace bank_store {

// Inserts one staging line per entry with its proposal of `matches` (statements and entries in
// file order, `keys` in the same order) in one write transaction; a key already present for the
// company is skipped. Any failed insert rolls the whole upload back and is returned as Storage
// with the database's message; matches or keys fewer than the entries fail as Internal.
[[nodiscard]] core::DomainResult<void> insert_staging_lines(sqlite::Pool& pool, std::string_view company_id,
                                                            const import_export::bank::BankStatementFile& file,
                                                            const ::bank_rules::FileMatches& matches,
                                                            const std::vector<std::string>& keys);

// Returns the company's unbooked lines, newest import first, then latest date, then highest id.
[[nodiscard]] core::DomainResult<std::vector<routes::bank::StagingLine>> list_staging(sqlite::Pool& pool,
                                                                                      std::string_view company_id);

// Returns the number of the company's unbooked lines.
[[nodiscard]] core::DomainResult<std::int64_t> count_staging(sqlite::Pool& pool, std::string_view company_id);

// Sets one unbooked line of the company aside; returns the rows changed (0 or 1).
[[nodiscard]] core::DomainResult<std::size_t> dismiss_line(sqlite::Pool& pool, std::string_view company_id,
                                                           std::int64_t id);

// What finds a bank line among the staged ones, whichever road staged it (an upload or a bank
// feed): its date, side and description as the staging list gives them, and its amount by value
// ("100" finds the line staged as "100.00").
struct StagedLineKey {
    std::string_view date;
    std::string_view direction;  // "Credit" or "Debit"
    std::string_view description;
    core::Decimal amount;
};

// What booking a bank line found among the staging rows of its key.
enum class LineState {
    None,           // no staging row has the key: a line typed by hand
    Waiting,        // an unbooked row: the first of them is marked with the booking
    AlreadyBooked,  // rows exist, none unbooked, at least one booked
    Dismissed,      // rows exist, all dismissed
};

// The outcome of booking one bank line.
struct BookedLine {
    std::int64_t transaction_id = 0;
    LineState state = LineState::None;
};

// Books one bank line inside the caller's open write transaction on `connection`, in a savepoint
// of its own: finds the first unbooked row of the key in staging order, calls `book` on the
// connection for the new transaction id, then marks that row booked. A line whose rows are all
// booked is refused (Validation "error.bank.line_already_booked" with the line's date, amount as
// staged and side, and the booking that took it where its row recorded one) before anything is
// written; a failing `book` undoes what the line wrote and nothing else of the caller's
// transaction. Internal without an open transaction; Storage on database failure.
[[nodiscard]] core::DomainResult<BookedLine> book_line(
    sqlite::Connection& connection, std::string_view company_id, const StagedLineKey& key,
    const std::function<core::DomainResult<std::int64_t>(sqlite::Connection&)>& book);

// Returns the company's lines on accounts beginning with `prefix` that carry an invoice
// reference, outside period 0 and opening journals, of `relation_id` only when given.
[[nodiscard]] core::DomainResult<std::vector<routes::bank::OpenItemLine>> open_item_lines(
    sqlite::Pool& pool, std::string_view company_id, std::string_view prefix,
    const std::optional<std::string>& relation_id);

// Returns (id, name) of every relation of the company.
[[nodiscard]] core::DomainResult<std::vector<std::pair<std::string, std::string>>> relation_names(
    sqlite::Pool& pool, std::string_view company_id);

}  // namespace bank_store
