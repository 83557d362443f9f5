#include "modules/bank/store.hpp"

#include "core/text.hpp"
#include "http/error.hpp"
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
                                        const bank::BankStatementFile& file, const std::vector<std::string>& keys) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(connection.error());
    auto tx = lift(sqlite::Transaction::begin_immediate(**connection));
    if (!tx) return std::unexpected(tx.error());
    auto& conn = tx->connection();
    std::size_t index = 0;
    for (const auto& statement : file.statements) {
        for (const auto& entry : statement.entries) {
            if (index >= keys.size()) return std::unexpected(DomainError::internal("staging keys do not match lines"));
            auto inserted = lift(conn.execute(
                insert_line, company_id, entry.date, entry.amount, bank::to_string(entry.credit_debit),
                entry.description, entry.counterparty_name, entry.counterparty_iban, statement.account_iban,
                entry.matched_account_id, entry.matched_relation_id, entry.matched_invoice_ref, keys[index]));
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

DomainResult<std::optional<std::string>> staged_amount_text(sqlite::Pool& pool, std::string_view company_id,
                                                            std::string_view date, std::string_view direction,
                                                            std::string_view description, const core::Decimal& amount) {
    auto rows = lift(pool.query(
        "SELECT amount FROM bank_staging_lines WHERE company_id = ?1 AND statement_date = ?2 AND debit_credit = ?3 "
        "AND description = ?4 ORDER BY status <> 'unbooked', id",
        company_id, date, direction, description));
    if (!rows) return std::unexpected(rows.error());
    for (const auto& row : *rows) {
        auto text = lift(sql::read_value<std::string>(row));
        if (!text) return std::unexpected(text.error());
        // A stored text that does not read matches no amount; it was hashed as it stands.
        if (auto stored = core::Decimal::parse(*text); stored && *stored == amount) return std::move(*text);
    }
    return std::optional<std::string>{};
}

namespace {

// Finds the row a booking of the line marks: the first unbooked row among the key's
// occurrences, in occurrence order; reads on the booking's own transaction.
DomainResult<std::pair<LineState, std::int64_t>> waiting_line(sqlite::Connection& conn, std::string_view company_id,
                                                              std::string_view base_key) {
    LineState state = LineState::None;
    bool any_booked = false;
    for (std::size_t occurrence = 1;; ++occurrence) {
        auto rows = lift(conn.query(
            "SELECT id, status FROM bank_staging_lines WHERE company_id = ?1 AND dedup_hash = ?2 ORDER BY id",
            company_id, routes::bank::occurrence_key(base_key, occurrence)));
        if (!rows) return std::unexpected(rows.error());
        if (rows->empty()) break;
        for (const auto& row : *rows) {
            auto id = lift(row.get<std::int64_t>("id"));
            if (!id) return std::unexpected(id.error());
            auto status = lift(row.get<std::string>("status"));
            if (!status) return std::unexpected(status.error());
            if (*status == "unbooked") return std::pair{LineState::Waiting, *id};
            if (*status == "booked") any_booked = true;
        }
        state = any_booked ? LineState::AlreadyBooked : LineState::Dismissed;
    }
    return std::pair{state, std::int64_t{0}};
}

}  // namespace

DomainResult<BookedLine> book_line(sqlite::Pool& pool, std::string_view company_id, std::string_view base_key,
                                   const std::function<DomainResult<std::int64_t>(sqlite::Connection&)>& book) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(connection.error());
    auto tx = lift(sqlite::Transaction::begin_immediate(**connection));
    if (!tx) return std::unexpected(tx.error());
    auto& conn = tx->connection();
    auto found = waiting_line(conn, company_id, base_key);
    if (!found) return std::unexpected(found.error());
    const auto [state, row_id] = *found;
    if (state == LineState::AlreadyBooked) {
        return std::unexpected(DomainError::validation("error.bank.line_already_booked"));
    }
    auto id = book(conn);
    if (!id) return std::unexpected(id.error());  // the transaction rolls back
    if (state == LineState::Waiting) {
        auto marked = lift(
            conn.execute("UPDATE bank_staging_lines SET status = 'booked', booked_transaction_id = ?1, booked_at = "
                         "datetime('now') WHERE company_id = ?2 AND id = ?3 AND status = 'unbooked'",
                         *id, company_id, row_id));
        if (!marked) return std::unexpected(marked.error());
        // The write lock is held since the row was read, so it is still waiting; a row changed
        // anyway would mean a second booking of the line, which is undone here.
        if (*marked != 1) return std::unexpected(DomainError::validation("error.bank.line_already_booked"));
    }
    auto committed = lift(tx->commit());
    if (!committed) return std::unexpected(committed.error());
    return BookedLine{*id, state};
}

DomainResult<std::vector<routes::bank::OpenItemLine>> open_item_lines(sqlite::Pool& pool, std::string_view company_id,
                                                                      std::string_view prefix,
                                                                      const std::optional<std::string>& relation_id) {
    std::string sql =
        "SELECT tl.account_id, tl.relation_id, tl.invoice_ref, tl.debit_credit, COALESCE(tl.base_amount, tl.amount) "
        "AS amount, tl.effective_date FROM transaction_lines tl JOIN ledger_accounts la ON la.company_id = "
        "tl.company_id AND la.id = tl.account_id JOIN transactions t ON t.company_id = tl.company_id AND t.id = "
        "tl.transaction_id LEFT JOIN journals j ON j.company_id = tl.company_id AND j.id = t.journal_id WHERE "
        "tl.company_id = ?1 AND la.id LIKE ?2 AND tl.invoice_ref IS NOT NULL AND tl.invoice_ref <> '' AND "
        "t.period_number <> 0 AND (j.journal_type IS NULL OR j.journal_type <> 'Opening')";
    const std::string pattern = std::string(prefix) + "%";
    sqlite::Result<std::vector<sqlite::Row>> rows =
        relation_id ? pool.query(sql + " AND tl.relation_id = ?3", company_id, pattern, *relation_id)
                    : pool.query(sql, company_id, pattern);
    if (!rows) return std::unexpected(lift(std::move(rows)).error());
    // Amounts are read as text whatever their storage class, so a number stored by another
    // writer still counts; one that does not read as a decimal fails the read, since an open
    // amount without it would be wrong.
    std::vector<routes::bank::OpenItemLine> lines;
    lines.reserve(rows->size());
    for (const auto& row : *rows) {
        routes::bank::OpenItemLine line;
        const auto text = [&](std::size_t index) -> std::optional<std::string> {
            const auto& value = row.at(index);
            if (const auto* s = std::get_if<std::string>(&value)) return *s;
            if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
            if (const auto* d = std::get_if<double>(&value)) {
                auto decimal = core::Decimal::from_f64(*d);
                return decimal ? decimal->to_string() : std::string();
            }
            return std::nullopt;
        };
        line.account_id = text(0).value_or("");
        line.relation_id = text(1);
        line.invoice_ref = text(2).value_or("");
        line.debit_credit = text(3).value_or("");
        const std::string amount = text(4).value_or("");
        auto parsed = core::Decimal::parse(core::trim(amount));
        if (!parsed) {
            return std::unexpected(DomainError::storage("Invalid amount in DB: '" + core::escape_control(amount) +
                                                        "': " + parsed.error()));
        }
        line.amount = *parsed;
        line.effective_date = std::holds_alternative<std::string>(row.at(5))
                                  ? std::optional<std::string>(std::get<std::string>(row.at(5)))
                                  : std::nullopt;
        lines.push_back(std::move(line));
    }
    return lines;
}

DomainResult<std::vector<std::pair<std::string, std::string>>> relation_names(sqlite::Pool& pool,
                                                                              std::string_view company_id) {
    auto rows = lift(pool.query("SELECT id, name FROM relations WHERE company_id = ?1", company_id));
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::pair<std::string, std::string>> names;
    for (const auto& row : *rows) {
        auto id = row.get<std::string>("id");
        auto name = row.get<std::string>("name");
        if (id && name) names.emplace_back(std::move(*id), std::move(*name));
    }
    return names;
}

}  // namespace bank_store
