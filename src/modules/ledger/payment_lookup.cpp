#include "modules/ledger/public/payment_lookup.hpp"

#include <optional>
#include <string>

#include "core/decimal.hpp"
#include "sql/repository_support.hpp"

namespace ledger::payment_lookup {
namespace {

std::optional<TransactionRelation> transaction_relation(const std::optional<sqlite::Row>& row) {
    if (!row) return std::nullopt;
    auto id = row->get_at<std::int64_t>(0);
    if (!id) return std::nullopt;
    auto relation = row->get<std::optional<std::string>>("relation_id");
    return TransactionRelation{*id, relation ? *relation : std::nullopt};
}

}  // namespace

core::DomainResult<std::optional<TransactionRelation>> transaction_with_relation(sqlite::Pool& pool,
                                                                                 std::string_view company_id,
                                                                                 std::int64_t id) {
    auto row = pool.query_optional(
        "SELECT t.id, (SELECT l.relation_id FROM transaction_lines l WHERE l.company_id = t.company_id AND "
        "l.transaction_id = t.id AND l.relation_id IS NOT NULL LIMIT 1) as relation_id FROM transactions t WHERE "
        "t.company_id = ?1 AND t.id = ?2",
        company_id, id);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    return transaction_relation(*row);
}

core::DomainResult<std::optional<TransactionRelation>> line_with_reference(sqlite::Pool& pool,
                                                                           std::string_view company_id,
                                                                           std::string_view reference) {
    auto row = pool.query_optional(
        "SELECT l.transaction_id, l.relation_id FROM transaction_lines l WHERE l.company_id = ?1 AND (l.invoice_ref = "
        "?2 OR l.doc_ref = ?2) LIMIT 1",
        company_id, reference);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    return transaction_relation(*row);
}

core::DomainResult<std::optional<ReceivableLine>> receivable_line(sqlite::Pool& pool, std::string_view company_id,
                                                                  std::int64_t id) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
    return receivable_line(**connection, company_id, id);
}

core::DomainResult<std::optional<ReceivableLine>> receivable_line(sqlite::Connection& connection,
                                                                  std::string_view company_id, std::int64_t id) {
    auto rows = connection.query(
        "SELECT l.account_id, l.relation_id, l.invoice_ref, l.amount, (l.account_id LIKE '13%' AND l.invoice_ref IS "
        "NOT NULL AND l.invoice_ref <> '') AS numbered_debtor FROM transaction_lines l JOIN transactions t ON "
        "t.company_id = l.company_id AND t.id = l.transaction_id LEFT JOIN journals j ON j.company_id = t.company_id "
        "AND j.id = t.journal_id LEFT JOIN ledger_accounts a ON a.company_id = l.company_id AND a.id = l.account_id "
        "WHERE l.company_id = ?1 AND l.transaction_id = ?2 AND ((l.account_id LIKE '13%' AND l.invoice_ref IS NOT "
        "NULL AND l.invoice_ref <> '') OR (l.debit_credit = 'Debit' AND a.account_type = 'Balance' AND "
        "COALESCE(j.journal_type, '') NOT IN ('Bank', 'Cash'))) ORDER BY l.line_nr",
        company_id, id);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    // A numbered invoice's debtor line first, as always; else the largest debit on the balance
    // sheet, one that carries a number before one that does not (a shop order's clearing line, an
    // invoice booked without a number on its receivable): what the customer owes, not its VAT. A
    // booking of a bank or cash journal is money received: its debit is no item anyone owes.
    std::optional<ReceivableLine> best;
    int best_rank = -1;
    core::Decimal best_amount;
    for (const sqlite::Row& row : *rows) {
        auto account = row.get<std::string>("account_id");
        auto relation = row.get<std::optional<std::string>>("relation_id");
        auto reference = row.get<std::optional<std::string>>("invoice_ref");
        auto amount_text = row.get<std::string>("amount");
        auto numbered = row.get<std::int64_t>("numbered_debtor");
        if (!account || !relation || !reference || !amount_text || !numbered) continue;
        // A stored amount that does not read counts as none: such a line is taken only by number.
        const core::Decimal amount = core::Decimal::parse(*amount_text).value_or(core::Decimal{});
        const bool has_number = *reference && !(*reference)->empty();
        const int rank = *numbered != 0 ? 2 : has_number ? 1 : 0;
        // Among equals the first by number stays.
        if (rank < best_rank || (rank == best_rank && (rank == 2 || !(amount > best_amount)))) continue;
        best_rank = rank;
        best_amount = amount;
        best = ReceivableLine{std::move(*account), std::move(*relation),
                              has_number ? std::move(*reference) : std::optional<std::string>()};
    }
    return best;
}

core::DomainResult<std::vector<sqlite::Row>> amount_and_date_candidates(sqlite::Pool& pool, std::string_view company_id,
                                                                        std::string_view day, std::string_view amount) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
    return storage_sqlite::support::lift(
        (*connection)
            ->query(
                "SELECT DISTINCT t.id, l.relation_id FROM transactions t JOIN transaction_lines l ON l.company_id = "
                "t.company_id AND l.transaction_id = t.id WHERE t.company_id = ?1 AND ABS(julianday(t.date) - "
                "julianday(?2)) <= 14 AND l.debit_credit = 'Debit' AND ledger_amount_near(l.amount, ?3) = 1 LIMIT 10",
                company_id, day, amount));
}

}  // namespace ledger::payment_lookup
