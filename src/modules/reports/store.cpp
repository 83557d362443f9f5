#include "modules/reports/store.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <sqlite3.h>

#include "shared/records_json.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace reports::store {

namespace {

using storage_sqlite::support::lift;

// A line counts with its base amount where that reads, so a loosely stored base amount falls
// back to the line's own amount, while an unreadable amount fails the report.
template <class Line>
const core::Decimal& value_of(const Line& line) {
    return line.base_amount ? *line.base_amount : line.amount;
}

// One side of one account: the exact sum of its lines, summed inside the statement.
struct AccountSide {
    std::string account_id;
    DebitCredit debit_credit = DebitCredit::Debit;
    core::Decimal total;
};
constexpr auto describe_columns(sql::ColumnsTag<AccountSide>) {
    using R = AccountSide;
    return sql::columns<R>(sql::column("account_id", &R::account_id), sql::column("debit_credit", &R::debit_credit),
                           sql::column("total", &R::total).labelled("amount"));
}

struct SideLine {
    core::Decimal amount;
    std::optional<core::Decimal> base_amount;
    DebitCredit debit_credit = DebitCredit::Debit;
};
constexpr auto describe_columns(sql::ColumnsTag<SideLine>) {
    using R = SideLine;
    return sql::columns<R>(sql::column("amount", &R::amount), sql::column("base_amount", &R::base_amount).tolerant(),
                           sql::column("debit_credit", &R::debit_credit));
}

struct PeriodLine {
    core::Decimal amount;
    std::optional<core::Decimal> base_amount;
    DebitCredit debit_credit = DebitCredit::Debit;
    std::int64_t period_number = 0;
};
constexpr auto describe_columns(sql::ColumnsTag<PeriodLine>) {
    using R = PeriodLine;
    return sql::columns<R>(sql::column("period_number", &R::period_number), sql::column("amount", &R::amount),
                           sql::column("base_amount", &R::base_amount).tolerant(),
                           sql::column("debit_credit", &R::debit_credit));
}

struct RelationRow {
    core::Decimal amount;
    std::optional<core::Decimal> base_amount;
    DebitCredit debit_credit = DebitCredit::Debit;
    std::string relation_id;
    std::optional<std::string> relation_name;
    std::string date;
};
constexpr auto describe_columns(sql::ColumnsTag<RelationRow>) {
    using R = RelationRow;
    return sql::columns<R>(sql::column("relation_id", &R::relation_id), sql::column("relation_name", &R::relation_name),
                           sql::column("date", &R::date), sql::column("amount", &R::amount),
                           sql::column("base_amount", &R::base_amount).tolerant(),
                           sql::column("debit_credit", &R::debit_credit));
}

struct OpenItemRow {
    core::Decimal amount;
    std::optional<core::Decimal> base_amount;
    DebitCredit debit_credit = DebitCredit::Debit;
    std::string account_id;
    std::string invoice_ref;
    std::string effective_date;
};
constexpr auto describe_columns(sql::ColumnsTag<OpenItemRow>) {
    using R = OpenItemRow;
    return sql::columns<R>(sql::column("account_id", &R::account_id), sql::column("invoice_ref", &R::invoice_ref),
                           sql::column("effective_date", &R::effective_date), sql::column("amount", &R::amount),
                           sql::column("base_amount", &R::base_amount).tolerant(),
                           sql::column("debit_credit", &R::debit_credit));
}

struct NameRow {
    std::optional<std::string> name;
};
constexpr auto describe_columns(sql::ColumnsTag<NameRow>) {
    return sql::columns<NameRow>(sql::column("name", &NameRow::name));
}

constexpr std::string_view accounts_sql =
    "SELECT id, description, account_type, category FROM ledger_accounts "
    "WHERE company_id = ?1 AND (?2 IS NULL OR account_type = ?2) ORDER BY id LIMIT ?3";

// The window's bounds are bound as date texts; NULL leaves that side open. The lines are summed
// per account and side inside SQLite by the exact sum below, so a large ledger is never carried
// out row by row.
//
// CROSS JOIN fixes the order: the year's bookings first (from the year index), then their lines.
// The sampled statistics otherwise favour walking every line of the company by account and
// looking each booking up, which is several times slower on large books.
constexpr std::string_view account_sides_sql =
    "SELECT tl.account_id, tl.debit_credit, report_exact_sum(tl.base_amount, tl.amount) AS total "
    "FROM transactions t CROSS JOIN transaction_lines tl ON tl.company_id = t.company_id AND tl.transaction_id = t.id "
    "WHERE t.company_id = ?1 AND t.fiscal_year = ?2 AND t.is_posted = 1 "
    "AND (?3 IS NULL OR t.date >= ?3) AND (?4 IS NULL OR t.date <= ?4) "
    "GROUP BY tl.account_id, tl.debit_credit";

constexpr std::string_view relation_lines_sql =
    "SELECT tl.relation_id, r.name AS relation_name, t.date, tl.amount, tl.base_amount, tl.debit_credit "
    "FROM transaction_lines tl JOIN transactions t ON tl.company_id = t.company_id AND tl.transaction_id = t.id "
    "LEFT JOIN relations r ON tl.company_id = r.company_id AND tl.relation_id = r.id "
    "WHERE tl.company_id = ?1 AND t.fiscal_year = ?2 AND tl.relation_id IS NOT NULL AND t.is_posted = 1 "
    "AND tl.account_id LIKE ?3 AND (?4 IS NULL OR t.date >= ?4) AND (?5 IS NULL OR t.date <= ?5) "
    "ORDER BY tl.relation_id, t.date";

constexpr std::string_view company_name_sql = "SELECT name FROM companies WHERE id = ?1";

// The prefix is bound, never written into the statement.
constexpr std::string_view monthly_sql =
    "SELECT t.period_number, tl.amount, tl.base_amount, tl.debit_credit "
    "FROM transaction_lines tl JOIN transactions t ON t.company_id = tl.company_id AND t.id = tl.transaction_id "
    "JOIN ledger_accounts la ON la.company_id = tl.company_id AND la.id = tl.account_id "
    "LEFT JOIN journals j ON j.company_id = tl.company_id AND j.id = t.journal_id "
    "WHERE tl.company_id = ?1 AND t.fiscal_year = ?2 AND t.is_posted = 1 AND la.account_type = 'ProfitLoss' "
    "AND t.period_number BETWEEN 1 AND 12 AND (j.journal_type IS NULL OR j.journal_type <> 'Opening') "
    "AND la.id LIKE ?3 || '%'";

constexpr std::string_view liquid_opening_sql =
    "SELECT tl.amount, tl.base_amount, tl.debit_credit "
    "FROM transaction_lines tl JOIN transactions t ON t.company_id = tl.company_id AND t.id = tl.transaction_id "
    "JOIN ledger_accounts la ON la.company_id = tl.company_id AND la.id = tl.account_id "
    "WHERE tl.company_id = ?1 AND t.is_posted = 1 AND (la.id LIKE '10%' OR la.id LIKE '11%') "
    "AND (t.fiscal_year < ?2 OR (t.fiscal_year = ?2 AND t.period_number = 0))";

constexpr std::string_view liquid_movements_sql =
    "SELECT t.period_number, tl.amount, tl.base_amount, tl.debit_credit "
    "FROM transaction_lines tl JOIN transactions t ON t.company_id = tl.company_id AND t.id = tl.transaction_id "
    "JOIN ledger_accounts la ON la.company_id = tl.company_id AND la.id = tl.account_id "
    "WHERE tl.company_id = ?1 AND t.fiscal_year = ?2 AND t.is_posted = 1 "
    "AND (la.id LIKE '10%' OR la.id LIKE '11%') AND t.period_number BETWEEN 1 AND 12";

constexpr std::string_view liquid_on_sql =
    "SELECT tl.amount, tl.base_amount, tl.debit_credit "
    "FROM transaction_lines tl JOIN transactions t ON t.company_id = tl.company_id AND t.id = tl.transaction_id "
    "JOIN ledger_accounts la ON la.company_id = tl.company_id AND la.id = tl.account_id "
    "WHERE tl.company_id = ?1 AND t.is_posted = 1 AND (la.id LIKE '10%' OR la.id LIKE '11%') AND t.date <= ?2";

constexpr std::string_view open_items_sql =
    "SELECT tl.account_id, tl.invoice_ref, tl.effective_date, tl.amount, tl.base_amount, tl.debit_credit "
    "FROM transaction_lines tl JOIN transactions t ON t.company_id = tl.company_id AND t.id = tl.transaction_id "
    "JOIN ledger_accounts la ON la.company_id = tl.company_id AND la.id = tl.account_id "
    "LEFT JOIN journals j ON j.company_id = tl.company_id AND j.id = t.journal_id "
    "WHERE tl.company_id = ?1 AND t.is_posted = 1 AND (la.id LIKE '13%' OR la.id LIKE '16%') "
    "AND tl.invoice_ref IS NOT NULL AND tl.invoice_ref <> '' AND t.period_number <> 0 "
    "AND (j.journal_type IS NULL OR j.journal_type <> 'Opening')";

constexpr std::string_view templates_sql =
    "SELECT id, lines, recurrence_interval, recurring_day, next_run_date FROM booking_templates "
    "WHERE company_id = ?1 AND is_recurring = 1 AND next_run_date IS NOT NULL";

constexpr std::string_view journal_counts_sql =
    "SELECT j.id AS journal_id, j.description, j.journal_type, t.period_number, COUNT(t.id) AS tx_count "
    "FROM journals j LEFT JOIN transactions t ON t.company_id = j.company_id AND t.journal_id = j.id "
    "AND t.fiscal_year = ?2 AND t.is_posted = 1 AND t.period_number BETWEEN 1 AND 12 "
    "WHERE j.company_id = ?1 AND j.journal_type IN ('Bank','Purchase','Sales','Cash') "
    "GROUP BY j.id, t.period_number ORDER BY j.id, t.period_number";

constexpr std::string_view pending_mail_sql =
    "SELECT COUNT(*) FROM mailbox_messages WHERE company_id = ?1 AND status = 'pending'";

// report_exact_sum(base_amount, amount): the exact decimal sum of a group's lines, each with its
// base amount where that reads, else its amount. An amount that does not read, or a sum beyond
// the decimal range, fails the statement with a text of its own.
struct ExactSum {
    core::Decimal total;
    bool failed = false;
    char reason[120];
};

std::optional<core::Decimal> read_decimal(sqlite3_value* value) {
    if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    if (!text) return std::nullopt;
    auto parsed = core::Decimal::parse(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value))));
    if (!parsed) return std::nullopt;
    return *parsed;
}

void fail_sum(ExactSum& state, std::string_view reason) {
    state.failed = true;
    const std::size_t length = std::min(reason.size(), sizeof state.reason - 1);
    std::memcpy(state.reason, reason.data(), length);
    state.reason[length] = '\0';
}

void exact_sum_step(sqlite3_context* context, int, sqlite3_value** arguments) {
    // SQLite hands out zeroed memory on the first row of a group: a zero total, not failed.
    auto* state = static_cast<ExactSum*>(sqlite3_aggregate_context(context, sizeof(ExactSum)));
    if (!state) {
        sqlite3_result_error_nomem(context);
        return;
    }
    if (state->failed) return;
    auto amount = read_decimal(arguments[0]);
    if (!amount) amount = read_decimal(arguments[1]);
    if (!amount) return fail_sum(*state, "Invalid amount in DB: a line's amount is no decimal");
    auto sum = state->total.checked_add(*amount);
    if (!sum) return fail_sum(*state, "A report total exceeds the range of exact decimals");
    state->total = *sum;
}

void exact_sum_final(sqlite3_context* context) {
    auto* state = static_cast<ExactSum*>(sqlite3_aggregate_context(context, 0));
    if (state && state->failed) {
        sqlite3_result_error(context, state->reason, -1);
        return;
    }
    const std::string text = state ? state->total.to_string() : std::string("0");
    sqlite3_result_text(context, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Makes report_exact_sum known to the connection (again: registering is idempotent).
sqlite::Result<void> register_exact_sum(sqlite::Connection& connection) {
    const int code =
        sqlite3_create_function_v2(connection.handle(), "report_exact_sum", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   nullptr, nullptr, &exact_sum_step, &exact_sum_final, nullptr);
    if (code != SQLITE_OK) return std::unexpected(sqlite::Error::database(code, sqlite3_errmsg(connection.handle())));
    return {};
}

core::DomainError out_of_range() {
    return core::DomainError::storage("A report total exceeds the range of exact decimals");
}

std::optional<std::string> date_text(const std::optional<core::Date>& date) {
    return date ? std::optional<std::string>(date->to_string()) : std::nullopt;
}

// Adds `amount` to `total`; false when the sum leaves the decimal range.
[[nodiscard]] bool add(core::Decimal& total, const core::Decimal& amount) {
    auto sum = total.checked_add(amount);
    if (!sum) return false;
    total = *sum;
    return true;
}

// Adds the line to the side it is booked on.
template <class Line>
[[nodiscard]] bool add(Sums& sums, const Line& line) {
    return add(line.debit_credit == DebitCredit::Debit ? sums.debit : sums.credit, value_of(line));
}

template <class Row, class... P>
core::DomainResult<std::vector<Row>> read(sqlite::Pool& pool, std::string_view sql, const P&... params) {
    auto rows = lift(pool.query(sql, params...));
    if (!rows) return std::unexpected(std::move(rows.error()));
    return lift(sql::read_rows<Row>(*rows));
}

core::DomainResult<core::Decimal> net(const Sums& sums) {
    auto balance = sums.debit.checked_sub(sums.credit);
    if (!balance) return std::unexpected(out_of_range());
    return *balance;
}

core::DomainResult<core::Decimal> net_of(const std::vector<SideLine>& lines) {
    Sums sums;
    for (const auto& line : lines) {
        if (!add(sums, line)) return std::unexpected(out_of_range());
    }
    return net(sums);
}

}  // namespace

core::DomainResult<std::vector<AccountRow>> list_accounts(sqlite::Pool& pool, std::string_view company_id,
                                                          std::optional<AccountType> type) {
    const std::optional<std::string> type_text =
        type ? std::optional<std::string>(std::string(to_string(*type))) : std::nullopt;
    return read<AccountRow>(pool, accounts_sql, company_id, type_text, account_limit);
}

core::DomainResult<std::map<std::string, Sums, std::less<>>> account_sums(sqlite::Pool& pool,
                                                                          std::string_view company_id,
                                                                          const LineWindow& window) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    if (auto registered = lift(register_exact_sum(**connection)); !registered) {
        return std::unexpected(std::move(registered.error()));
    }
    auto rows = lift(
        (*connection)
            ->query(account_sides_sql, company_id, window.fiscal_year, date_text(window.from), date_text(window.to)));
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto sides = lift(sql::read_rows<AccountSide>(*rows));
    if (!sides) return std::unexpected(std::move(sides.error()));
    std::map<std::string, Sums, std::less<>> sums;
    for (auto& side : *sides) {
        Sums& account = sums[std::move(side.account_id)];
        (side.debit_credit == DebitCredit::Debit ? account.debit : account.credit) = side.total;
    }
    return sums;
}

core::DomainResult<std::vector<RelationLine>> relation_lines(sqlite::Pool& pool, std::string_view company_id,
                                                             const LineWindow& window, std::string_view pattern) {
    auto rows = read<RelationRow>(pool, relation_lines_sql, company_id, window.fiscal_year, pattern,
                                  date_text(window.from), date_text(window.to));
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<RelationLine> lines;
    lines.reserve(rows->size());
    for (auto& row : *rows) {
        lines.push_back(RelationLine{std::move(row.relation_id), std::move(row.relation_name), std::move(row.date),
                                     value_of(row), row.debit_credit});
    }
    return lines;
}

core::DomainResult<std::optional<std::string>> company_name(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = read<NameRow>(pool, company_name_sql, company_id);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->empty()) return std::nullopt;
    return std::move(rows->front().name);
}

core::DomainResult<Months> monthly_totals(sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year,
                                          std::string_view prefix, bool credit_positive) {
    auto lines = read<PeriodLine>(pool, monthly_sql, company_id, fiscal_year, prefix);
    if (!lines) return std::unexpected(std::move(lines.error()));
    const DebitCredit positive = credit_positive ? DebitCredit::Credit : DebitCredit::Debit;
    Months months{};
    for (const auto& line : *lines) {
        core::Decimal& slot = months[static_cast<std::size_t>(line.period_number - 1)];
        const core::Decimal signed_amount = line.debit_credit == positive ? value_of(line) : value_of(line).negated();
        if (!add(slot, signed_amount)) return std::unexpected(out_of_range());
    }
    return months;
}

core::DomainResult<core::Decimal> liquid_opening(sqlite::Pool& pool, std::string_view company_id,
                                                 std::int32_t fiscal_year) {
    auto lines = read<SideLine>(pool, liquid_opening_sql, company_id, fiscal_year);
    if (!lines) return std::unexpected(std::move(lines.error()));
    return net_of(*lines);
}

core::DomainResult<Months> liquid_movements(sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year) {
    auto lines = read<PeriodLine>(pool, liquid_movements_sql, company_id, fiscal_year);
    if (!lines) return std::unexpected(std::move(lines.error()));
    Months months{};
    for (const auto& line : *lines) {
        core::Decimal& slot = months[static_cast<std::size_t>(line.period_number - 1)];
        const core::Decimal signed_amount =
            line.debit_credit == DebitCredit::Debit ? value_of(line) : value_of(line).negated();
        if (!add(slot, signed_amount)) return std::unexpected(out_of_range());
    }
    return months;
}

core::DomainResult<core::Decimal> liquid_balance_on(sqlite::Pool& pool, std::string_view company_id, core::Date day) {
    auto lines = read<SideLine>(pool, liquid_on_sql, company_id, day.to_string());
    if (!lines) return std::unexpected(std::move(lines.error()));
    return net_of(*lines);
}

core::DomainResult<std::vector<OpenItemLine>> open_item_lines(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = read<OpenItemRow>(pool, open_items_sql, company_id);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<OpenItemLine> lines;
    lines.reserve(rows->size());
    for (auto& row : *rows) {
        lines.push_back(OpenItemLine{std::move(row.account_id), std::move(row.invoice_ref), row.debit_credit,
                                     value_of(row), std::move(row.effective_date)});
    }
    return lines;
}

core::DomainResult<std::vector<RecurringTemplate>> recurring_templates(sqlite::Pool& pool,
                                                                       std::string_view company_id) {
    return read<RecurringTemplate>(pool, templates_sql, company_id);
}

core::DomainResult<std::vector<JournalPeriodCount>> journal_period_counts(sqlite::Pool& pool,
                                                                          std::string_view company_id,
                                                                          std::int32_t fiscal_year) {
    return read<JournalPeriodCount>(pool, journal_counts_sql, company_id, fiscal_year);
}

core::DomainResult<std::int64_t> pending_mail_count(sqlite::Pool& pool, std::string_view company_id) {
    auto row = lift(pool.query_optional(pending_mail_sql, company_id));
    if (!row) return std::unexpected(std::move(row.error()));
    return storage_sqlite::support::count_value(*row);
}

}  // namespace reports::store
