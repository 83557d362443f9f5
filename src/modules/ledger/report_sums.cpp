#include "modules/ledger/public/report_sums.hpp"

#include <fmt/format.h>

#include "sql/repository_support.hpp"

namespace ledger::reads {

namespace {

// The sign a line counts with in the measure's sum: 1, -1, or 0 for a line the measure leaves out.
std::string measure_sign(ReportMeasure measure) {
    switch (measure) {
        case ReportMeasure::debit_minus_credit:
            return "(CASE tl.debit_credit WHEN 'Debit' THEN 1 WHEN 'Credit' THEN -1 ELSE 0 END)";
        case ReportMeasure::credit_minus_debit:
            return "(CASE tl.debit_credit WHEN 'Credit' THEN 1 WHEN 'Debit' THEN -1 ELSE 0 END)";
        case ReportMeasure::debit_total: return "(CASE tl.debit_credit WHEN 'Debit' THEN 1 ELSE 0 END)";
        case ReportMeasure::credit_total: return "(CASE tl.debit_credit WHEN 'Credit' THEN 1 ELSE 0 END)";
        case ReportMeasure::line_count: return "1";
    }
    return "0";
}

// The cents of one column: the counted amounts added exactly by the ledger's aggregate (each line
// turned into whole cents, lines above the largest bookable amount left out, as the ledger's
// other sums leave them out), or 100 for every line that a count takes in.
std::string column_sum(ReportMeasure measure, std::string_view window) {
    if (measure == ReportMeasure::line_count) {
        return fmt::format("COALESCE(SUM(CASE WHEN {} THEN 100 ELSE 0 END), 0)", window);
    }
    return fmt::format("ledger_counted_cents(tl.base_amount, tl.amount, CASE WHEN {} THEN {} ELSE 0 END)", window,
                       measure_sign(measure));
}

struct RowFragment {
    std::string join;
    std::string code;
    std::string label;
};

RowFragment row_fragment(const ReportSumsQuery& query) {
    switch (query.rows) {
        case ReportRows::account:
            return {"LEFT JOIN ledger_accounts la ON la.company_id = tl.company_id AND la.id = tl.account_id",
                    "tl.account_id", "COALESCE(la.description, tl.account_id)"};
        case ReportRows::account_group: {
            const std::string expression = fmt::format("SUBSTR(tl.account_id, 1, {})", query.group_level);
            return {"", expression, expression};
        }
        case ReportRows::dimension:
            return {
                "LEFT JOIN transaction_line_analysis tla_r ON tla_r.company_id = tl.company_id AND "
                "tla_r.transaction_id = tl.transaction_id AND tla_r.line_nr = tl.line_nr AND tla_r.dimension_id "
                "= ? LEFT JOIN analysis_values av_r ON av_r.company_id = tl.company_id AND av_r.id = "
                "tla_r.value_id",
                "COALESCE(av_r.code, '(none)')", "COALESCE(av_r.name, '(geen tag)')"};
        case ReportRows::journal:
            return {"LEFT JOIN journals j ON j.company_id = t.company_id AND j.id = t.journal_id", "t.journal_id",
                    "COALESCE(j.description, t.journal_id)"};
    }
    return {};
}

std::string window_condition(const std::optional<DateWindow>& window) {
    if (!window) return "1=1";
    return fmt::format("t.date >= '{:04}-{:02}-{:02}' AND t.date <= '{:04}-{:02}-{:02}'", window->first_year,
                       window->first_month, window->first_day, window->last_year, window->last_month, window->last_day);
}

std::string placeholders(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
    return out;
}

}  // namespace

core::DomainResult<std::vector<ReportSumsRow>> report_sums(sqlite::Pool& pool, const ReportSumsQuery& query) {
    const RowFragment fragment = row_fragment(query);
    std::vector<sqlite::Value> values;
    if (query.rows == ReportRows::dimension) values.emplace_back(query.dimension_id);
    std::string select = fragment.code + " AS row_code, " + fragment.label + " AS row_label";
    for (std::size_t i = 0; i < query.columns.size(); ++i) {
        select += fmt::format(", {} AS col_{}", column_sum(query.measure, window_condition(query.columns[i])), i);
    }
    std::vector<std::string> conditions{"tl.company_id = ?", "t.date >= ?", "t.date <= ?", "t.is_posted = 1"};
    values.emplace_back(query.company_id);
    values.emplace_back(query.from);
    values.emplace_back(query.to);
    if (query.account_range) {
        conditions.emplace_back("tl.account_id >= ? AND tl.account_id <= ?");
        values.emplace_back(query.account_range->first);
        values.emplace_back(query.account_range->second);
    }
    auto in_list = [&](const std::optional<std::vector<std::string>>& ids, std::string_view column) {
        if (!ids || ids->empty()) return;
        conditions.push_back(fmt::format("{} IN ({})", column, placeholders(ids->size())));
        for (const auto& id : *ids) values.emplace_back(id);
    };
    in_list(query.account_ids, "tl.account_id");
    in_list(query.journal_ids, "t.journal_id");
    in_list(query.relation_ids, "tl.relation_id");
    for (const auto& [dimension, value_ids] : query.dimension_filters) {
        if (value_ids.empty()) continue;
        conditions.push_back(fmt::format(
            "EXISTS (SELECT 1 FROM transaction_line_analysis tla WHERE tla.company_id = tl.company_id AND "
            "tla.transaction_id = tl.transaction_id AND tla.line_nr = tl.line_nr AND tla.dimension_id = ? AND "
            "tla.value_id IN ({}))",
            placeholders(value_ids.size())));
        values.emplace_back(dimension);
        for (const auto& value : value_ids) values.emplace_back(value);
    }
    std::string where;
    for (const auto& condition : conditions) where += (where.empty() ? "" : " AND ") + condition;
    std::string_view order = "ORDER BY row_label ASC";
    switch (query.order) {
        case ReportOrder::label_asc: break;
        case ReportOrder::label_desc: order = "ORDER BY row_label DESC"; break;
        case ReportOrder::code_asc: order = "ORDER BY row_code ASC"; break;
        case ReportOrder::code_desc: order = "ORDER BY row_code DESC"; break;
    }
    std::string sql = fmt::format(
        "SELECT {} FROM transaction_lines tl JOIN transactions t ON t.company_id = tl.company_id AND t.id = "
        "tl.transaction_id {} WHERE {} GROUP BY row_code, row_label {}",
        select, fragment.join, where, order);
    if (query.row_limit) sql += fmt::format(" LIMIT {}", *query.row_limit);

    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
    auto fetched = (*connection)->query_values(sql, values);
    if (!fetched) return std::unexpected(storage_sqlite::support::storage_error(fetched.error()));
    std::vector<ReportSumsRow> rows;
    rows.reserve(fetched->size());
    for (const auto& row : *fetched) {
        ReportSumsRow out;
        out.code = row.get_at<std::string>(0).value_or("");
        out.label = row.get_at<std::string>(1).value_or("");
        out.cents.reserve(query.columns.size());
        for (std::size_t i = 0; i < query.columns.size(); ++i)
            out.cents.push_back(row.get_at<std::int64_t>(i + 2).value_or(0));
        rows.push_back(std::move(out));
    }
    return rows;
}

}  // namespace ledger::reads
