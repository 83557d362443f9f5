#pragma once
// The report engine: a configuration turned into rows of exact figures over a company's posted
// lines, summed by the ledger (from its kept totals where they answer, else in bound statements
// over the lines), with year-comparison insights when asked. The lines an analysis dimension
// tags come from the analysis module. Only reads; safe from many threads at once.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "json/output.hpp"
#include "modules/custom_reports/public/config.hpp"
#include "modules/ledger/public/report_sums.hpp"
#include "sql/pool.hpp"

namespace custom_reports {

// A change against the previous year large enough to mention.
struct Insight {
    std::string row_code;
    std::string row_label;
    std::string period_label;
    core::Decimal current;
    core::Decimal previous;
    core::Decimal delta;
    std::optional<core::Decimal> pct;  // none when previous is zero
    std::string sentence_nl;
    std::string direction;  // "increase" or "decrease"
};

struct ReportRow {
    std::string code;
    std::string label;
    std::vector<core::Decimal> cells;
};

struct ReportResult {
    std::vector<std::string> columns;
    std::vector<ReportRow> rows;
    std::vector<core::Decimal> totals;
    std::vector<Insight> insights;
};

// One column: its label and either the booking dates whose lines it sums (none: every line of the
// run), or the positions of the two columns it is the difference (or percentage change) of.
struct ReportColumn {
    enum class Kind { condition, difference, percentage };
    std::string label;
    Kind kind = Kind::condition;
    std::optional<ledger::reads::DateWindow> window;
    std::size_t current = 0;
    std::size_t previous = 0;
};

// The date bounds of a run: a comparison's whole years, else the filter's range as given, else
// the current UTC year. Pure apart from the clock.
[[nodiscard]] std::pair<std::string, std::string> effective_date_range(const ReportConfig& config,
                                                                       std::int32_t current_year);

// The most columns and the most rows a report has: each column is a sum in the one statement and
// every row holds a cell of each, so a span of months from year 1 to 9999 made a statement of
// 120,000 columns and a tree of close to a gigabyte. Beyond them the report is refused
// ("error.report.too_many_columns" before its statement is built, "error.report.too_many_rows"
// once the statement reads a row past the bound).
inline constexpr std::uint64_t max_report_columns = 400;
inline constexpr std::uint64_t max_report_rows = 2000;

// The number of columns report_columns gives for the same arguments, counted without building
// them (in 64 bits, whatever the span). Pure.
[[nodiscard]] std::uint64_t report_column_count(const ColumnSpec& columns, std::string_view from, std::string_view to,
                                                std::int32_t current_year);

// Returns the refusal key of a configuration whose columns exceed max_report_columns over its
// effective date range, nullopt otherwise. Pure apart from the clock.
[[nodiscard]] std::optional<std::string> refuse_oversized(const ReportConfig& config);

// The columns in display order for the configuration's columns and the range's texts; call
// report_column_count first, since a span of dates may give any number. Pure.
[[nodiscard]] std::vector<ReportColumn> report_columns(const ColumnSpec& columns, std::string_view from,
                                                       std::string_view to, std::int32_t current_year);

// The year-comparison findings of ordered rows, largest change first, at most top_n. Pure.
[[nodiscard]] std::vector<Insight> derive_insights(const ColumnSpec& spec, const std::vector<ReportColumn>& columns,
                                                   const std::vector<ReportRow>& rows, const InsightConfig& config);

// Runs the configuration over the company's posted lines (base amounts where stored); Validation
// with the validation key, or "query: " with the database's message. Never writes.
[[nodiscard]] core::DomainResult<ReportResult> run_custom_report(sqlite::Pool& pool, std::string_view company_id,
                                                                 const ReportConfig& config);

// {"columns", "rows": [{"code", "label", "cells"}], "totals", "insights"}; decimals as texts.
[[nodiscard]] json::Value serialize(const ReportResult& result);

}  // namespace custom_reports
