#pragma once
// The books summed for the report builder: posted lines grouped into rows (account, leading
// part of the account id, value of an analysis dimension, or journal) with one sum per column
// window. Lines count with their base amount where one reads (the ledger's counted_amount), each
// turned into whole cents (half away from zero) and added as integers, so every sum is exact; an
// amount that does not read fails the call. Rows per account or account group come from the
// ledger's balances (its kept totals) where those answer exactly as the lines would, one read for
// the bounds and one per column, each a snapshot of its own; else the lines are summed in one
// snapshot on one pooled connection. The analysis tags of lines come in as values the caller read
// from their owner. Only reads; safe from many threads at once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace ledger::reads {

enum class ReportRows { account, account_group, dimension, journal };
enum class ReportMeasure { debit_minus_credit, credit_minus_debit, debit_total, credit_total, line_count };
enum class ReportOrder { label_asc, label_desc, code_asc, code_desc };

// An inclusive range of booking dates, given by its parts so the statement holds only digits.
struct DateWindow {
    std::int32_t first_year = 0;
    unsigned first_month = 1;
    unsigned first_day = 1;
    std::int32_t last_year = 0;
    unsigned last_month = 12;
    unsigned last_day = 31;
};

// A line of the books by its key.
struct LineKey {
    std::int64_t transaction_id = 0;
    std::int64_t line_nr = 0;
};

// The rows by an analysis dimension: each value's code and label, and the value (an index into
// `values`) of every line that carries one, each line at most once. The lines without a value
// make the row "(none)" / "(geen tag)".
struct ValueRows {
    struct Value {
        std::string code;
        std::string label;
    };
    std::vector<Value> values;
    std::vector<std::pair<LineKey, std::size_t>> lines;
};

struct ReportSumsQuery {
    std::string company_id;
    ReportRows rows = ReportRows::account;
    unsigned group_level = 1;  // account_group: leading characters, 1..5
    ValueRows value_rows;      // dimension rows
    // One sum per column: the lines of the window, or every line within the bounds (nullopt).
    std::vector<std::optional<DateWindow>> columns;
    ReportMeasure measure = ReportMeasure::debit_minus_credit;
    std::string from;  // booking dates compared as text, bound as given
    std::string to;
    std::optional<std::pair<std::string, std::string>> account_range;
    std::optional<std::vector<std::string>> account_ids;  // empty lists restrict nothing
    std::optional<std::vector<std::string>> journal_ids;
    std::optional<std::vector<std::string>> relation_ids;
    // The lines each dimension filter lets through: a line counts when every set holds it (an
    // empty set lets none through).
    std::vector<std::vector<LineKey>> line_sets;
    ReportOrder order = ReportOrder::label_asc;
    std::optional<std::uint64_t> row_limit;  // at most this many rows, the first in the order
};

// One group of lines: its code and label ("(none)" / "(geen tag)" for lines without a value of
// the dimension) and the cents of each column.
struct ReportSumsRow {
    std::string code;
    std::string label;
    std::vector<std::int64_t> cents;
};

// Returns the groups in the query's order; Storage on a database failure.
[[nodiscard]] core::DomainResult<std::vector<ReportSumsRow>> report_sums(sqlite::Pool& pool,
                                                                         const ReportSumsQuery& query);

}  // namespace ledger::reads
