#include "modules/relations/queries.hpp"

#include <utility>

#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace relations {

namespace {

struct TextHitRow {
    std::string id;
    std::string label;
};
constexpr auto describe_columns(sql::ColumnsTag<TextHitRow>) {
    using R = TextHitRow;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("label", &R::label));
}

struct TransactionHitRow {
    std::int64_t id = 0;
    std::string description;
    std::string date;
    std::string journal_id;
};
constexpr auto describe_columns(sql::ColumnsTag<TransactionHitRow>) {
    using R = TransactionHitRow;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("description", &R::description),
                           sql::column("date", &R::date), sql::column("journal_id", &R::journal_id));
}

struct GapRow {
    std::int64_t gap_start = 0;
    std::int64_t gap_end = 0;
};
constexpr auto describe_columns(sql::ColumnsTag<GapRow>) {
    using R = GapRow;
    return sql::columns<R>(sql::column("gap_start", &R::gap_start), sql::column("gap_end", &R::gap_end));
}

struct RangeRow {
    std::optional<std::int64_t> min_id;
    std::optional<std::int64_t> max_id;
    std::int64_t cnt = 0;
};
constexpr auto describe_columns(sql::ColumnsTag<RangeRow>) {
    using R = RangeRow;
    return sql::columns<R>(sql::column("min_id", &R::min_id), sql::column("max_id", &R::max_id),
                           sql::column("cnt", &R::cnt));
}

}  // namespace

}  // namespace relations

namespace relations::rules {
constexpr auto describe_columns(sql::ColumnsTag<RefRow>) {
    using R = RefRow;
    return sql::columns<R>(sql::column("journal_id", &R::journal_id), sql::column("journal_type", &R::journal_type),
                           sql::column("invoice_ref", &R::invoice_ref), sql::column("tx_cnt", &R::tx_cnt));
}
}  // namespace relations::rules

namespace relations {
constexpr auto describe_columns(sql::ColumnsTag<ExportTransaction>) {
    using R = ExportTransaction;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("date", &R::date),
                           sql::column("description", &R::description), sql::column("journal_id", &R::journal_id),
                           sql::column("invoice_ref", &R::invoice_ref));
}
}  // namespace relations

namespace relations::queries {

namespace {

using storage_sqlite::support::lift;
using storage_sqlite::support::storage_error;

constexpr std::string_view relation_hits =
    "SELECT id, name AS label FROM relations WHERE company_id = ?1 AND (id LIKE ?2 OR name LIKE ?2) LIMIT 10";
constexpr std::string_view account_hits =
    "SELECT id, description AS label FROM ledger_accounts WHERE company_id = ?1 AND (id LIKE ?2 OR description "
    "LIKE ?2) LIMIT 10";
constexpr std::string_view transaction_hits =
    "SELECT id, description, date, journal_id FROM transactions WHERE company_id = ?1 AND description LIKE ?2 "
    "LIMIT 10";
constexpr std::string_view line_hits =
    "SELECT DISTINCT tl.transaction_id AS id, tl.description AS description, t.date AS date, t.journal_id AS "
    "journal_id FROM transaction_lines tl JOIN transactions t ON tl.company_id = t.company_id AND tl.transaction_id "
    "= t.id WHERE tl.company_id = ?1 AND (tl.description LIKE ?2 OR tl.doc_ref LIKE ?2) LIMIT 10";
constexpr std::string_view range_sql =
    "SELECT MIN(id) AS min_id, MAX(id) AS max_id, COUNT(*) AS cnt FROM transactions WHERE company_id = ?1";
constexpr std::string_view gaps_sql =
    "SELECT (t.id + 1) AS gap_start, (SELECT MIN(n.id) FROM transactions n WHERE n.company_id = ?1 AND n.id > t.id) "
    "- 1 AS gap_end FROM transactions t WHERE t.company_id = ?1 AND t.id < (SELECT MAX(id) FROM transactions WHERE "
    "company_id = ?1) AND NOT EXISTS (SELECT 1 FROM transactions x WHERE x.company_id = ?1 AND x.id = t.id + 1) "
    "ORDER BY gap_start LIMIT 500";
constexpr std::string_view invoice_refs_sql =
    "SELECT t.journal_id AS journal_id, j.journal_type AS journal_type, l.invoice_ref AS invoice_ref, COUNT(DISTINCT "
    "l.transaction_id) AS tx_cnt FROM transaction_lines l JOIN transactions t ON t.company_id = l.company_id AND t.id "
    "= l.transaction_id JOIN journals j ON j.company_id = t.company_id AND j.id = t.journal_id WHERE l.company_id = "
    "?1 AND t.fiscal_year = ?2 AND l.invoice_ref IS NOT NULL AND TRIM(l.invoice_ref) <> '' AND j.journal_type IN "
    "('Sales', 'Purchase') GROUP BY t.journal_id, l.invoice_ref ORDER BY t.journal_id, l.invoice_ref";
constexpr std::string_view export_sql =
    "SELECT DISTINCT t.id AS id, t.date AS date, t.description AS description, t.journal_id AS journal_id, "
    "l.invoice_ref AS invoice_ref FROM transaction_lines l JOIN transactions t ON t.company_id = l.company_id AND "
    "t.id = l.transaction_id WHERE l.company_id = ?1 AND l.relation_id = ?2 ORDER BY t.date, t.id LIMIT 5000";

template <class T, class... P>
core::DomainResult<std::vector<T>> read_all(sqlite::Pool& pool, std::string_view sql, const P&... params) {
    auto rows = pool.query(sql, params...);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    return lift(sql::read_rows<T>(*rows));
}

}  // namespace

core::DomainResult<std::vector<SearchHit>> search(sqlite::Pool& pool, std::string_view company_id, std::string_view q) {
    const std::string pattern = "%" + std::string(q) + "%";
    std::vector<SearchHit> hits;
    const auto add_text_hits = [&](std::string_view sql, std::string_view type,
                                   std::string_view page) -> core::DomainResult<void> {
        auto rows = read_all<TextHitRow>(pool, sql, company_id, pattern);
        if (!rows) return std::unexpected(rows.error());
        for (auto& row : *rows) {
            hits.push_back(
                {std::string(type), json::Value(row.id), std::move(row.label), std::string(page) + std::string(q)});
        }
        return {};
    };
    if (auto done = add_text_hits(relation_hits, "relation", "/relaties.html?search="); !done)
        return std::unexpected(done.error());
    if (auto done = add_text_hits(account_hits, "account", "/grootboek.html?search="); !done)
        return std::unexpected(done.error());

    auto transactions = read_all<TransactionHitRow>(pool, transaction_hits, company_id, pattern);
    if (!transactions) return std::unexpected(transactions.error());
    for (const auto& row : *transactions) {
        hits.push_back({"transaction", json::Value(row.id),
                        row.journal_id + " - " + row.description + " (" + row.date + ")",
                        "/boekingen.html?search=" + std::string(q)});
    }
    auto lines = read_all<TransactionHitRow>(pool, line_hits, company_id, pattern);
    if (!lines) return std::unexpected(lines.error());
    for (const auto& row : *lines) {
        hits.push_back({"transaction_line", json::Value(row.id), "Line: " + row.description + " (" + row.date + ")",
                        "/boekingen.html?search=" + std::string(q)});
    }
    return hits;
}

core::DomainResult<GapsAnswer> number_gaps(sqlite::Pool& pool, std::string_view company_id) {
    auto range = read_all<RangeRow>(pool, range_sql, company_id);
    if (!range) return std::unexpected(range.error());
    GapsAnswer answer;
    if (range->empty() || !range->front().min_id || !range->front().max_id) return answer;
    const RangeRow& r = range->front();
    answer.min = r.min_id;
    answer.max = r.max_id;
    answer.present = r.cnt;
    answer.expected = *r.max_id - *r.min_id + 1;
    answer.missing = answer.expected - r.cnt;
    auto gaps = read_all<GapRow>(pool, gaps_sql, company_id);
    if (!gaps) return std::unexpected(gaps.error());
    for (const auto& gap : *gaps) answer.gaps.push_back({gap.gap_start, gap.gap_end, gap.gap_end - gap.gap_start + 1});
    return answer;
}

core::DomainResult<std::vector<rules::RefRow>> invoice_refs(sqlite::Pool& pool, std::string_view company_id,
                                                            std::int32_t fiscal_year) {
    return read_all<rules::RefRow>(pool, invoice_refs_sql, company_id, static_cast<std::int64_t>(fiscal_year));
}

core::DomainResult<std::vector<ExportTransaction>> relation_transactions(sqlite::Pool& pool,
                                                                         std::string_view company_id,
                                                                         std::string_view relation_id) {
    return read_all<ExportTransaction>(pool, export_sql, company_id, relation_id);
}

}  // namespace relations::queries
