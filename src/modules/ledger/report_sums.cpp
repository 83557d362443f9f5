#include "modules/ledger/public/report_sums.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <span>

#include <fmt/format.h>

#include "core/date.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/ledger/public/totals.hpp"
#include "sql/repository_support.hpp"

namespace ledger::reads {

namespace {

using storage_sqlite::support::storage_error;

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

// The rows of the one statement that sums every kind of row but the dimension's.
RowFragment row_fragment(const ReportSumsQuery& query) {
    switch (query.rows) {
        case ReportRows::account:
            return {"LEFT JOIN ledger_accounts la ON la.company_id = tl.company_id AND la.id = tl.account_id",
                    "tl.account_id", "COALESCE(la.description, tl.account_id)"};
        case ReportRows::account_group: {
            const std::string expression = fmt::format("SUBSTR(tl.account_id, 1, {})", query.group_level);
            return {"", expression, expression};
        }
        case ReportRows::dimension: break;
        case ReportRows::journal:
            return {"LEFT JOIN journals j ON j.company_id = t.company_id AND j.id = t.journal_id", "t.journal_id",
                    "COALESCE(j.description, t.journal_id)"};
    }
    return {};
}

// The first and last booking date of a window as the statements compare them.
std::string first_date(const DateWindow& window) {
    return fmt::format("{:04}-{:02}-{:02}", window.first_year, window.first_month, window.first_day);
}

std::string last_date(const DateWindow& window) {
    return fmt::format("{:04}-{:02}-{:02}", window.last_year, window.last_month, window.last_day);
}

std::string window_condition(const std::optional<DateWindow>& window) {
    if (!window) return "1=1";
    return fmt::format("t.date >= '{}' AND t.date <= '{}'", first_date(*window), last_date(*window));
}

std::string placeholders(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
    return out;
}

// Line keys as one JSON array of [transaction id, line number] (then the value index for tagged
// lines), bound to a statement that reads it with json_each.
std::string line_keys_json(std::span<const LineKey> keys) {
    std::string out = "[";
    for (const auto& key : keys) {
        fmt::format_to(std::back_inserter(out), "{}[{},{}]", out.size() > 1 ? "," : "", key.transaction_id,
                       key.line_nr);
    }
    return out + "]";
}

std::string value_lines_json(const ValueRows& rows) {
    std::string out = "[";
    for (const auto& [key, value] : rows.lines) {
        fmt::format_to(std::back_inserter(out), "{}[{},{},{}]", out.size() > 1 ? "," : "", key.transaction_id,
                       key.line_nr, value);
    }
    return out + "]";
}

constexpr std::string_view in_line_set =
    "(tl.transaction_id, tl.line_nr) IN (SELECT value ->> 0, value ->> 1 FROM "
    "json_each(?))";

// What every statement of a query narrows the lines by, and the values bound to it, in order.
struct Conditions {
    std::vector<std::string> texts;
    std::vector<sqlite::Value> values;

    [[nodiscard]] std::string where() const {
        std::string out;
        for (const auto& text : texts) out += (out.empty() ? "" : " AND ") + text;
        return out;
    }
};

Conditions conditions_of(const ReportSumsQuery& query) {
    Conditions c;
    c.texts = {"tl.company_id = ?", "t.date >= ?", "t.date <= ?", "t.is_posted = 1"};
    c.values.emplace_back(query.company_id);
    c.values.emplace_back(query.from);
    c.values.emplace_back(query.to);
    if (query.account_range) {
        c.texts.emplace_back("tl.account_id >= ? AND tl.account_id <= ?");
        c.values.emplace_back(query.account_range->first);
        c.values.emplace_back(query.account_range->second);
    }
    auto in_list = [&](const std::optional<std::vector<std::string>>& ids, std::string_view column) {
        if (!ids || ids->empty()) return;
        c.texts.push_back(fmt::format("{} IN ({})", column, placeholders(ids->size())));
        for (const auto& id : *ids) c.values.emplace_back(id);
    };
    in_list(query.account_ids, "tl.account_id");
    in_list(query.journal_ids, "t.journal_id");
    in_list(query.relation_ids, "tl.relation_id");
    for (const auto& lines : query.line_sets) {
        c.texts.emplace_back(in_line_set);
        c.values.emplace_back(line_keys_json(lines));
    }
    return c;
}

std::string column_selects(const ReportSumsQuery& query) {
    std::string out;
    for (std::size_t i = 0; i < query.columns.size(); ++i) {
        out += fmt::format(", {} AS col_{}", column_sum(query.measure, window_condition(query.columns[i])), i);
    }
    return out;
}

std::vector<std::int64_t> cents_of(const sqlite::Row& row, std::size_t first, std::size_t count) {
    std::vector<std::int64_t> cents;
    cents.reserve(count);
    for (std::size_t i = 0; i < count; ++i) cents.push_back(row.get_at<std::int64_t>(first + i).value_or(0));
    return cents;
}

// The rows of one statement whose SQL orders and limits them.
core::DomainResult<std::vector<ReportSumsRow>> statement_sums(sqlite::Connection& connection,
                                                              const ReportSumsQuery& query) {
    const RowFragment fragment = row_fragment(query);
    Conditions conditions = conditions_of(query);
    std::string_view order = "ORDER BY row_label ASC";
    switch (query.order) {
        case ReportOrder::label_asc: break;
        case ReportOrder::label_desc: order = "ORDER BY row_label DESC"; break;
        case ReportOrder::code_asc: order = "ORDER BY row_code ASC"; break;
        case ReportOrder::code_desc: order = "ORDER BY row_code DESC"; break;
    }
    std::string sql = fmt::format(
        "SELECT {} AS row_code, {} AS row_label{} FROM transaction_lines tl JOIN transactions t ON t.company_id = "
        "tl.company_id AND t.id = tl.transaction_id {} WHERE {} GROUP BY row_code, row_label {}",
        fragment.code, fragment.label, column_selects(query), fragment.join, conditions.where(), order);
    if (query.row_limit) sql += fmt::format(" LIMIT {}", *query.row_limit);
    auto fetched = connection.query_values(sql, conditions.values);
    if (!fetched) return std::unexpected(storage_error(fetched.error()));
    std::vector<ReportSumsRow> rows;
    rows.reserve(fetched->size());
    for (const auto& row : *fetched) {
        rows.push_back({row.get_at<std::string>(0).value_or(""), row.get_at<std::string>(1).value_or(""),
                        cents_of(row, 2, query.columns.size())});
    }
    return rows;
}

// Rows keyed by code, then label, as a statement's GROUP BY hands them to its ORDER BY.
using GroupedRows = std::map<std::pair<std::string, std::string>, std::vector<std::int64_t>>;

// Adds `cents` into the row of `key`; false when a sum leaves 64 bits.
bool add_into(GroupedRows& rows, std::pair<std::string, std::string> key, const std::vector<std::int64_t>& cents) {
    auto [place, fresh] = rows.try_emplace(std::move(key), cents);
    if (fresh) return true;
    for (std::size_t i = 0; i < cents.size(); ++i) {
        if (__builtin_add_overflow(place->second[i], cents[i], &place->second[i])) return false;
    }
    return true;
}

// The rows in the query's order and within its limit, as the one statement's ORDER BY and LIMIT
// leave them: SQLite sorts the grouped rows stably, so rows of one label keep their code order.
std::vector<ReportSumsRow> ordered(GroupedRows grouped, const ReportSumsQuery& query) {
    std::vector<ReportSumsRow> rows;
    rows.reserve(grouped.size());
    for (auto& [key, cents] : grouped) rows.push_back({key.first, key.second, std::move(cents)});
    const bool by_code = query.order == ReportOrder::code_asc || query.order == ReportOrder::code_desc;
    const bool descending = query.order == ReportOrder::label_desc || query.order == ReportOrder::code_desc;
    std::stable_sort(rows.begin(), rows.end(), [&](const ReportSumsRow& a, const ReportSumsRow& b) {
        const std::string& left = by_code ? a.code : a.label;
        const std::string& right = by_code ? b.code : b.label;
        return descending ? right < left : left < right;
    });
    if (query.row_limit && rows.size() > *query.row_limit) rows.resize(*query.row_limit);
    return rows;
}

// Rows by an analysis dimension: the tagged lines, reached from their keys, summed per value; the
// lines without a value of the dimension summed as one row.
core::DomainResult<std::vector<ReportSumsRow>> value_row_sums(sqlite::Connection& connection,
                                                              const ReportSumsQuery& query) {
    const Conditions conditions = conditions_of(query);
    const std::string columns = column_selects(query);
    const std::string tagged_lines = value_lines_json(query.value_rows);
    std::vector<sqlite::Value> tagged_values{tagged_lines, query.company_id};
    tagged_values.insert(tagged_values.end(), conditions.values.begin(), conditions.values.end());
    const std::string tagged_sql = fmt::format(
        "SELECT tag.value ->> 2 AS row_value{} FROM json_each(?) tag CROSS JOIN transaction_lines tl ON "
        "tl.company_id = ? AND tl.transaction_id = tag.value ->> 0 AND tl.line_nr = tag.value ->> 1 JOIN "
        "transactions t ON t.company_id = tl.company_id AND t.id = tl.transaction_id WHERE {} GROUP BY row_value",
        columns, conditions.where());
    std::vector<sqlite::Value> untagged_values = conditions.values;
    untagged_values.emplace_back(line_keys_json([&] {
        std::vector<LineKey> keys;
        keys.reserve(query.value_rows.lines.size());
        for (const auto& [key, value] : query.value_rows.lines) keys.push_back(key);
        return keys;
    }()));
    const std::string untagged_sql = fmt::format(
        "SELECT -1 AS row_value{} FROM transaction_lines tl JOIN transactions t ON t.company_id = tl.company_id AND "
        "t.id = tl.transaction_id WHERE {} AND NOT {} HAVING COUNT(*) > 0",
        columns, conditions.where(), in_line_set);
    GroupedRows grouped;
    for (const auto& [text, bound] : {std::pair{&tagged_sql, &tagged_values}, {&untagged_sql, &untagged_values}}) {
        auto fetched = connection.query_values(*text, *bound);
        if (!fetched) return std::unexpected(storage_error(fetched.error()));
        for (const auto& row : *fetched) {
            const std::int64_t value = row.get_at<std::int64_t>(0).value_or(-1);
            std::pair<std::string, std::string> key{"(none)", "(geen tag)"};
            if (value >= 0 && static_cast<std::size_t>(value) < query.value_rows.values.size()) {
                const auto& found = query.value_rows.values[static_cast<std::size_t>(value)];
                key = {found.code, found.label};
            }
            // Values of one code and label are one row, as the statement grouped them.
            if (!add_into(grouped, std::move(key), cents_of(row, 1, query.columns.size()))) {
                return std::unexpected(
                    core::DomainError::storage("A ledger total exceeds the range of exact decimals"));
            }
        }
    }
    return ordered(std::move(grouped), query);
}

// ---- Rows per account from the kept totals -------------------------------------------------

// A booking date given as text when it is one the totals' date bounds read alike.
std::optional<core::Date> exact_date(std::string_view text) {
    auto date = core::Date::parse(text);
    if (!date || date->to_string() != text) return std::nullopt;
    return date;
}

// A sum of lines that all have at most two decimals as whole cents: then each line's cents are
// exact and add up to it. nullopt for finer sums (their lines round one by one) and beyond 64 bits.
std::optional<std::int64_t> exact_cents(const core::Decimal& sum) {
    if (sum.scale() > 2) return std::nullopt;
    const auto cents = sum.rescale(2);
    if (!cents || cents->coefficient_high() != 0 ||
        cents->coefficient_low() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    const auto units = static_cast<std::int64_t>(cents->coefficient_low());
    return cents->is_negative() ? -units : units;
}

std::optional<std::int64_t> measured_cents(ReportMeasure measure, const Balance& balance) {
    if (measure == ReportMeasure::line_count) {
        std::int64_t count = 0;
        if (__builtin_mul_overflow(balance.line_count, 100, &count)) return std::nullopt;
        return count;
    }
    const auto debit = exact_cents(balance.debit);
    const auto credit = exact_cents(balance.credit);
    if (!debit || !credit) return std::nullopt;
    std::int64_t out = 0;
    switch (measure) {
        case ReportMeasure::debit_minus_credit:
            if (__builtin_sub_overflow(*debit, *credit, &out)) return std::nullopt;
            return out;
        case ReportMeasure::credit_minus_debit:
            if (__builtin_sub_overflow(*credit, *debit, &out)) return std::nullopt;
            return out;
        case ReportMeasure::debit_total: return *debit;
        case ReportMeasure::credit_total: return *credit;
        case ReportMeasure::line_count: break;
    }
    return std::nullopt;
}

// The leading `characters` of an account id as SQLite's SUBSTR counts them (a character is a byte
// below 0xc0 or a lead byte with its continuation bytes; text ends at a zero byte).
std::string leading_characters(std::string_view text, unsigned characters) {
    std::size_t end = 0;
    for (unsigned n = 0; n < characters && end < text.size() && text[end] != '\0'; ++n) {
        const auto lead = static_cast<unsigned char>(text[end++]);
        if (lead < 0xc0) continue;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

// The per-account balances of the query's lines within [from, to] as the ledger's balances read
// them (from its kept totals where those answer); nullopt for bounds the totals' dates cannot
// take, and for a failed read: the caller then sums the lines, which fail alike.
std::optional<std::vector<Balance>> bounded_balances(sqlite::Pool& pool, const ReportSumsQuery& query, std::string from,
                                                     std::string to) {
    if (to < from) return std::vector<Balance>{};
    const auto first = exact_date(from);
    const auto last = exact_date(to);
    if (!first || !last) return std::nullopt;
    LineFilter filter;
    filter.company_id = query.company_id;
    filter.from = *first;
    filter.to = *last;
    filter.oversized = Oversized::left_out;
    auto read = balances(pool, filter, Grouping::account);
    if (!read) return std::nullopt;
    return std::move(*read);
}

// The rows of an account or account-group report from the ledger's balances while its totals
// are kept; nullopt when the report narrows by what the totals do not hold, or the balances
// cannot give the cents exactly as the lines would.
std::optional<std::vector<ReportSumsRow>> kept_sums(sqlite::Pool& pool, const ReportSumsQuery& query) {
    const bool per_account = query.rows == ReportRows::account || query.rows == ReportRows::account_group;
    const auto narrows = [](const std::optional<std::vector<std::string>>& ids) { return ids && !ids->empty(); };
    if (!per_account || narrows(query.journal_ids) || narrows(query.relation_ids) || !query.line_sets.empty()) {
        return std::nullopt;
    }
    // Books whose totals are not kept are read once by the statement, not once per column.
    auto kept = totals_kept(pool, query.company_id);
    if (!kept || !*kept) return std::nullopt;
    // The bounds' balances say which rows there are; the columns' say what each holds.
    auto bounds = bounded_balances(pool, query, query.from, query.to);
    if (!bounds) return std::nullopt;
    std::vector<std::vector<Balance>> columns;
    for (const auto& window : query.columns) {
        if (!window) {
            columns.push_back(*bounds);
            continue;
        }
        auto column = bounded_balances(pool, query, std::max(query.from, first_date(*window)),
                                       std::min(query.to, last_date(*window)));
        if (!column) return std::nullopt;
        columns.push_back(std::move(*column));
    }
    std::map<std::string, std::string> descriptions;
    if (query.rows == ReportRows::account) {
        auto accounts =
            pool.query("SELECT id, description FROM ledger_accounts WHERE company_id = ?1", query.company_id);
        if (!accounts) return std::nullopt;
        for (const auto& row : *accounts) {
            if (auto description = row.get_at<std::string>(1)) {
                descriptions.emplace(row.get_at<std::string>(0).value_or(""), std::move(*description));
            }
        }
    }
    std::set<std::string> listed;
    if (narrows(query.account_ids)) listed.insert(query.account_ids->begin(), query.account_ids->end());
    const auto counts = [&](const std::string& account) {
        if (query.account_range && (account < query.account_range->first || account > query.account_range->second)) {
            return false;
        }
        return listed.empty() || listed.contains(account);
    };
    std::map<std::string, std::vector<std::int64_t>> per_account_cents;
    for (const auto& balance : *bounds) {
        if (counts(balance.account_id)) per_account_cents[balance.account_id].assign(query.columns.size(), 0);
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        for (const auto& balance : columns[i]) {
            const auto found = per_account_cents.find(balance.account_id);
            if (found == per_account_cents.end()) continue;
            const auto cents = measured_cents(query.measure, balance);
            if (!cents) return std::nullopt;
            found->second[i] = *cents;
        }
    }
    GroupedRows grouped;
    for (const auto& [account, cents] : per_account_cents) {
        std::pair<std::string, std::string> key;
        if (query.rows == ReportRows::account) {
            const auto described = descriptions.find(account);
            key = {account, described == descriptions.end() ? account : described->second};
        } else {
            const std::string group = leading_characters(account, query.group_level);
            key = {group, group};
        }
        if (!add_into(grouped, std::move(key), cents)) return std::nullopt;
    }
    return ordered(std::move(grouped), query);
}

}  // namespace

core::DomainResult<std::vector<ReportSumsRow>> report_sums(sqlite::Pool& pool, const ReportSumsQuery& query) {
    if (auto kept = kept_sums(pool, query)) return std::move(*kept);
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
    // The statements of a report by dimension read one snapshot.
    auto snapshot = sqlite::Transaction::begin(**connection);
    if (!snapshot) return std::unexpected(storage_error(snapshot.error()));
    if (query.rows == ReportRows::dimension) return value_row_sums(**connection, query);
    return statement_sums(**connection, query);
}

}  // namespace ledger::reads
