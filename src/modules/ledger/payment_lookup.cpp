#include "modules/ledger/public/payment_lookup.hpp"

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
    auto row = connection.query_optional(
        "SELECT account_id, relation_id, invoice_ref FROM transaction_lines WHERE company_id = ?1 AND transaction_id = "
        "?2 AND account_id LIKE '13%' AND invoice_ref IS NOT NULL AND invoice_ref <> '' ORDER BY line_nr LIMIT 1",
        company_id, id);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    if (!*row) return std::optional<ReceivableLine>();
    auto account = (*row)->get<std::string>("account_id");
    auto relation = (*row)->get<std::optional<std::string>>("relation_id");
    auto reference = (*row)->get<std::string>("invoice_ref");
    if (!account || !relation || !reference) return std::optional<ReceivableLine>();
    return std::optional<ReceivableLine>(
        ReceivableLine{std::move(*account), std::move(*relation), std::move(*reference)});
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
