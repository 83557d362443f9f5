#include "modules/bank/store.hpp"

#include "core/clock.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/relations/public/lookup.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"
#include "sql/sqlite.hpp"

namespace bank_store {

namespace {

namespace bank = import_export::bank;
using core::DomainError;
using core::DomainResult;
using storage_sqlite::support::lift;

constexpr std::string_view insert_line =
    "INSERT OR IGNORE INTO bank_staging_lines (company_id, statement_date, amount, debit_credit, description, "
    "counterparty_name, counterparty_iban, bank_account_iban, suggested_account_id, suggested_relation_id, "
    "suggested_invoice_ref, dedup_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";

}  // namespace

DomainResult<void> insert_staging_lines(sqlite::Pool& pool, std::string_view company_id,
                                        const bank::BankStatementFile& file, const ::bank_rules::FileMatches& matches,
                                        const std::vector<std::string>& keys) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(connection.error());
    auto tx = lift(sqlite::Transaction::begin_immediate(**connection));
    if (!tx) return std::unexpected(tx.error());
    auto& conn = tx->connection();
    std::size_t index = 0;
    for (std::size_t s = 0; s < file.statements.size(); ++s) {
        const auto& statement = file.statements[s];
        if (s >= matches.size() || matches[s].size() < statement.entries.size()) {
            return std::unexpected(DomainError::internal("staging proposals do not match lines"));
        }
        for (std::size_t e = 0; e < statement.entries.size(); ++e) {
            const bank::BankEntry& entry = statement.entries[e];
            const ::bank_rules::EntryMatch& match = matches[s][e];
            if (index >= keys.size()) return std::unexpected(DomainError::internal("staging keys do not match lines"));
            auto inserted = lift(conn.execute(
                insert_line, company_id, entry.date(), entry.amount(), bank::to_string(entry.credit_debit()),
                entry.description(), entry.counterparty_name(), entry.counterparty_iban(), statement.account_iban,
                match.account_id, match.relation_id, match.invoice_ref, keys[index]));
            if (!inserted) return std::unexpected(inserted.error());  // the transaction rolls back
            ++index;
        }
    }
    return lift(tx->commit());
}

DomainResult<std::vector<routes::bank::StagingLine>> list_staging(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = lift(pool.query(
        "SELECT id, statement_date, amount, debit_credit, description, counterparty_name, counterparty_iban, "
        "bank_account_iban, suggested_account_id, suggested_relation_id, suggested_invoice_ref, imported_at FROM "
        "bank_staging_lines WHERE company_id = ?1 AND status = 'unbooked' ORDER BY imported_at DESC, statement_date "
        "DESC, id DESC",
        company_id));
    if (!rows) return std::unexpected(rows.error());
    return lift(sql::read_rows<routes::bank::StagingLine>(*rows));
}

DomainResult<std::int64_t> count_staging(sqlite::Pool& pool, std::string_view company_id) {
    auto row = lift(pool.query_optional(
        "SELECT COUNT(*) FROM bank_staging_lines WHERE company_id = ?1 AND status = 'unbooked'", company_id));
    if (!row) return std::unexpected(row.error());
    if (!*row) return 0;
    return lift(sql::read_value<std::int64_t>(**row));
}

DomainResult<std::size_t> dismiss_line(sqlite::Pool& pool, std::string_view company_id, std::int64_t id) {
    return lift(pool.execute(
        "UPDATE bank_staging_lines SET status = 'dismissed' WHERE company_id = ?1 AND id = ?2 AND status = 'unbooked'",
        company_id, id));
}

namespace {

// What the staging rows of a key hold for its booking: the first unbooked row, else the booked
// row that took the line (its amount as staged and its booking, where the row recorded one).
struct KeyRows {
    LineState state = LineState::None;
    std::int64_t waiting_id = 0;
    std::optional<core::Decimal> booked_amount;  // at the scale it was staged with
    std::optional<std::int64_t> booked_transaction_id;
};

// Finds the row a booking of the line marks: the first unbooked row among those of the key, in
// staging order; reads on the booking's own transaction.
DomainResult<KeyRows> waiting_line(sqlite::Connection& conn, std::string_view company_id, const StagedLineKey& key) {
    auto rows = lift(
        conn.query("SELECT id, amount, status, booked_transaction_id FROM bank_staging_lines WHERE company_id = ?1 AND "
                   "statement_date = ?2 AND debit_credit = ?3 AND description = ?4 ORDER BY id",
                   company_id, key.date, key.direction, key.description));
    if (!rows) return std::unexpected(rows.error());
    KeyRows found;
    for (const auto& row : *rows) {
        auto text = lift(row.get<std::string>("amount"));
        if (!text) return std::unexpected(text.error());
        // A stored text that does not read matches no amount.
        const auto stored = core::Decimal::parse(*text);
        if (!stored || *stored != key.amount) continue;
        auto status = lift(row.get<std::string>("status"));
        if (!status) return std::unexpected(status.error());
        if (*status == "unbooked") {
            auto id = lift(row.get<std::int64_t>("id"));
            if (!id) return std::unexpected(id.error());
            return KeyRows{LineState::Waiting, *id, {}, std::nullopt};
        }
        if (*status == "booked") {
            // The first booked row names the booking: it is the one the line's first booking marked.
            if (found.state != LineState::AlreadyBooked) {
                auto booking = lift(row.get<std::optional<std::int64_t>>("booked_transaction_id"));
                if (!booking) return std::unexpected(booking.error());
                found.booked_amount = *stored;
                found.booked_transaction_id = *booking;
            }
            found.state = LineState::AlreadyBooked;
        } else if (found.state == LineState::None) {
            found.state = LineState::Dismissed;
        }
    }
    return found;
}

// The refusal of a line booked already names it, as staged, and the booking that took it where
// the row recorded one, so the user can find both.
DomainError already_booked(const StagedLineKey& key, const std::optional<core::Decimal>& amount,
                           const std::optional<std::int64_t>& transaction_id) {
    const std::string shown_amount = amount.value_or(key.amount).to_string();
    if (!transaction_id) {
        return DomainError::validation(core::key_text(
            "error.bank.line_already_booked", {{"date", key.date}, {"amount", shown_amount}, {"side", key.direction}}));
    }
    return DomainError::validation(
        core::key_text("error.bank.line_already_booked", {{"date", key.date},
                                                          {"amount", shown_amount},
                                                          {"side", key.direction},
                                                          {"transaction_id", std::to_string(*transaction_id)}}));
}

// Writes the line: refused before anything is written when all its rows are booked.
DomainResult<BookedLine> write_line(sqlite::Connection& conn, std::string_view company_id, const StagedLineKey& key,
                                    const std::function<DomainResult<std::int64_t>(sqlite::Connection&)>& book) {
    auto found = waiting_line(conn, company_id, key);
    if (!found) return std::unexpected(found.error());
    const LineState state = found->state;
    if (state == LineState::AlreadyBooked) {
        return std::unexpected(already_booked(key, found->booked_amount, found->booked_transaction_id));
    }
    auto id = book(conn);
    if (!id) return std::unexpected(id.error());
    if (state == LineState::Waiting) {
        auto marked = lift(
            conn.execute("UPDATE bank_staging_lines SET status = 'booked', booked_transaction_id = ?1, booked_at = "
                         "?4 WHERE company_id = ?2 AND id = ?3 AND status = 'unbooked'",
                         *id, company_id, found->waiting_id, core::clock::now_sql_text()));
        if (!marked) return std::unexpected(marked.error());
        // The write lock is held since the row was read, so it is still waiting; a row changed
        // anyway would mean a second booking of the line, which is undone with the savepoint.
        if (*marked != 1) return std::unexpected(already_booked(key, std::nullopt, std::nullopt));
    }
    return BookedLine{*id, state};
}

}  // namespace

DomainResult<BookedLine> book_line(sqlite::Connection& connection, std::string_view company_id,
                                   const StagedLineKey& key,
                                   const std::function<DomainResult<std::int64_t>(sqlite::Connection&)>& book) {
    // Without the caller's transaction the savepoint would open one of its own, deferred, and
    // the line's read and mark would no longer hold the write lock between them.
    if (!connection.in_transaction()) {
        return std::unexpected(DomainError::internal("a bank line is booked inside its request's write transaction"));
    }
    if (auto begun = lift(connection.execute("SAVEPOINT bank_line")); !begun) return std::unexpected(begun.error());
    auto line = write_line(connection, company_id, key, book);
    if (!line) {
        if (auto undone = lift(connection.execute("ROLLBACK TO bank_line")); !undone) {
            return std::unexpected(undone.error());
        }
    }
    if (auto released = lift(connection.execute("RELEASE bank_line")); !released) {
        return std::unexpected(released.error());
    }
    return line;
}

DomainResult<std::vector<routes::bank::OpenItemLine>> open_item_lines(sqlite::Pool& pool, std::string_view company_id,
                                                                      std::string_view prefix,
                                                                      const std::optional<std::string>& relation_id) {
    // Posted bookings only: one held for approval, or rejected, owes nothing yet, as the
    // reports and the ledger accounts show.
    ledger::reads::LineFilter filter;
    filter.company_id = std::string(company_id);
    filter.account_prefixes = {std::string(prefix)};
    filter.in_chart_only = true;
    filter.invoice_ref_required = true;
    filter.first_period = 1;
    filter.opening_excluded = true;
    filter.relation_id = relation_id;
    // The invoices still open when the books were opened (an imported year) are open items too.
    filter.opening_items_kept = true;
    filter.posting = ledger::reads::Posting::posted;
    auto found = ledger::reads::lines(pool, filter);
    if (!found) return std::unexpected(std::move(found.error()));
    std::vector<routes::bank::OpenItemLine> lines;
    lines.reserve(found->size());
    for (auto& booked : *found) {
        routes::bank::OpenItemLine line;
        line.account_id = std::move(booked.account_id);
        line.relation_id = std::move(booked.relation_id);
        line.invoice_ref = booked.invoice_ref.value_or("");
        line.debit_credit = std::string(formats::to_string(booked.side));
        line.amount = booked.value;
        line.effective_date = std::move(booked.effective_date);
        lines.push_back(std::move(line));
    }
    return lines;
}

DomainResult<std::vector<std::pair<std::string, std::string>>> relation_names(sqlite::Pool& pool,
                                                                              std::string_view company_id) {
    auto found = relations::lookup::names(pool, company_id);
    if (!found) return std::unexpected(found.error());
    return std::vector<std::pair<std::string, std::string>>(found->begin(), found->end());
}

}  // namespace bank_store
