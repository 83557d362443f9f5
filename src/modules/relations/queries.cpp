/*
 * Turns one relation statement and a set of ledger reads into the records the routes answer with.
 * The relation statement runs through read_all, which maps rows by the column table of TextHitRow;
 * every other read goes through ledger::reads, and the loops here only reshape its rows. A failed
 * read ends its function at once and passes the error on, so a caller gets a whole answer or none.
 * No state is kept between calls.
 */
#include "modules/relations/queries.hpp"

#include <utility>

#include "modules/ledger/public/reads.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace relations {

namespace {

struct TextHitRow {
    std::string id;
    std::string label;
};
// Shares the namespace of TextHitRow, so argument-dependent lookup can reach it through the tag's
// template argument.
constexpr auto describe_columns(sql::ColumnsTag<TextHitRow>) {
    using R = TextHitRow;
    // The names must match the result columns of relation_hits, which is why that statement
    // renames `name` to `label`.
    return sql::columns<R>(sql::column("id", &R::id), sql::column("label", &R::label));
}

}  // namespace

}  // namespace relations

namespace relations::queries {

namespace {

using storage_sqlite::support::lift;
using storage_sqlite::support::storage_error;

// ?2 is bound once and tested against both columns. The LIMIT is written out here, so a change of
// hit_limit must be repeated in it. Without an ORDER BY, which ten rows come back is left to
// SQLite. search_like is no SQLite built-in, so the statement prepares only on connections that
// have it registered.
constexpr std::string_view relation_hits =
    "SELECT id, name AS label FROM relations WHERE company_id = ?1 AND (search_like(id, ?2) OR search_like(name, ?2)) "
    "LIMIT 10";

// The most hits of one kind a search answers.
constexpr std::int64_t hit_limit = 10;

// The most missing-number runs and relation bookings an answer lists.
constexpr std::int64_t gap_limit = 500;
constexpr std::int64_t booking_limit = 5000;

template <class T, class... P>
core::DomainResult<std::vector<T>> read_all(sqlite::Pool& pool, std::string_view sql, const P&... params) {
    // The parameters are bound in the order given, the first as ?1. A failing statement and a row
    // that does not fit T both come back as this function's error.
    auto rows = pool.query(sql, params...);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    return lift(sql::read_rows<T>(*rows));
}

}  // namespace

core::DomainResult<std::vector<SearchHit>> search(sqlite::Pool& pool, std::string_view company_id, std::string_view q) {
    const std::string pattern = "%" + std::string(q) + "%";
    std::vector<SearchHit> hits;
    auto relations = read_all<TextHitRow>(pool, relation_hits, company_id, pattern);
    if (!relations) return std::unexpected(relations.error());
    for (auto& row : *relations) {
        hits.push_back(
            {"relation", json::Value(row.id), std::move(row.label), "/relaties.html?search=" + std::string(q)});
    }
    auto accounts = ledger::reads::search_accounts(pool, company_id, pattern, hit_limit);
    if (!accounts) return std::unexpected(accounts.error());
    for (auto& row : *accounts) {
        hits.push_back(
            {"account", json::Value(row.id), std::move(row.label), "/grootboek.html?search=" + std::string(q)});
    }

    auto transactions = ledger::reads::search_transactions(pool, company_id, pattern, hit_limit);
    if (!transactions) return std::unexpected(transactions.error());
    for (const auto& row : *transactions) {
        hits.push_back({"transaction", json::Value(row.id),
                        row.journal_id + " - " + row.description + " (" + row.date + ")",
                        "/boekingen.html?search=" + std::string(q)});
    }
    auto lines = ledger::reads::search_lines(pool, company_id, pattern, hit_limit);
    if (!lines) return std::unexpected(lines.error());
    for (const auto& row : *lines) {
        hits.push_back({"transaction_line", json::Value(row.id), "Line: " + row.description + " (" + row.date + ")",
                        "/boekingen.html?search=" + std::string(q)});
    }
    return hits;
}

core::DomainResult<GapsAnswer> number_gaps(sqlite::Pool& pool, std::string_view company_id) {
    auto range = ledger::reads::transaction_id_range(pool, company_id);
    if (!range) return std::unexpected(range.error());
    GapsAnswer answer;
    // Without transactions there is no range to dereference below: the answer keeps null bounds,
    // zero counts and no gaps.
    if (!range->min || !range->max) return answer;
    answer.min = range->min;
    answer.max = range->max;
    answer.present = range->count;
    // Both ends count: numbers 5 to 12 with 6 present give 12 - 5 + 1 = 8 expected and 2 missing.
    // This total covers the whole range, also when the list of gaps is cut at gap_limit.
    answer.expected = *range->max - *range->min + 1;
    answer.missing = answer.expected - range->count;
    auto gaps = ledger::reads::transaction_id_gaps(pool, company_id, gap_limit);
    if (!gaps) return std::unexpected(gaps.error());
    // Gap ends are inclusive as well, so a run from 8 to 9 counts 9 - 8 + 1 = 2.
    for (const auto& gap : *gaps) answer.gaps.push_back({gap.start, gap.end, gap.end - gap.start + 1});
    return answer;
}

core::DomainResult<std::vector<rules::RefRow>> invoice_refs(sqlite::Pool& pool, std::string_view company_id,
                                                            std::int32_t fiscal_year) {
    auto counts = ledger::reads::invoice_ref_counts(pool, company_id, fiscal_year);
    if (!counts) return std::unexpected(counts.error());
    std::vector<rules::RefRow> rows;
    rows.reserve(counts->size());
    for (auto& count : *counts) {
        rows.push_back({std::move(count.journal_id), std::string(formats::to_string(count.journal_type)),
                        std::move(count.invoice_ref), count.transaction_count});
    }
    return rows;
}

core::DomainResult<std::vector<ExportTransaction>> relation_transactions(sqlite::Pool& pool,
                                                                         std::string_view company_id,
                                                                         std::string_view relation_id) {
    auto bookings = ledger::reads::relation_bookings(pool, company_id, relation_id, booking_limit);
    if (!bookings) return std::unexpected(bookings.error());
    std::vector<ExportTransaction> out;
    out.reserve(bookings->size());
    for (auto& booking : *bookings) {
        // Filled by position, so the values must follow the member order of ExportTransaction.
        out.push_back({booking.id, std::move(booking.date), std::move(booking.description),
                       std::move(booking.journal_id), std::move(booking.invoice_ref)});
    }
    return out;
}

}  // namespace relations::queries
