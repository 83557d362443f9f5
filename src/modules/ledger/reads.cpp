/*
 * Turns a LineFilter into SQL and reads booking lines through it, either one by one or summed into
 * debit and credit per group. where_of is the shared starting point: the sums, the line list and
 * the key of a kept read are built on the statement it returns. The sums come from the kept totals
 * where those can answer and from the lines otherwise, and the outcome goes through the kept reads
 * when these are in use. A failure at one of these steps ends the read and is handed back as the
 * error of the DomainResult, without a partial result.
 */
#include "modules/ledger/public/reads.hpp"

#include <array>
#include <bit>
#include <compare>
#include <map>
#include <tuple>
#include <utility>

#include "modules/ledger/kept_reads.hpp"
#include "modules/ledger/line_conditions.hpp"
#include "modules/ledger/stored_amounts.hpp"
#include "modules/ledger/totals.hpp"
#include "modules/ledger/walk_statements.hpp"
#include "shared/records_json.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace ledger::reads {

namespace {

using storage_sqlite::support::lift;

// ---- The filter as SQL ---------------------------------------------------------------------

// The FROM and WHERE of the filtered lines; every value is bound, only fixed texts are written.
using Statement = line_conditions::BoundStatement;
using line_conditions::append_account_conditions;

// Returns only the FROM and WHERE, with a leading space: callers write their SELECT list in front
// and their grouping or order behind, and leave the params as they are. They rely on the aliases
// tl for the line and t for its booking, which both join orders provide.
Statement where_of(const LineFilter& filter) {
    Statement s;
    // CROSS JOIN fixes the order when a year narrows the bookings: the year's bookings first (from
    // the year index), then their lines. The sampled statistics otherwise favour walking every
    // line of the company by account and looking each booking up, several times slower.
    s.text = filter.fiscal_year
                 ? " FROM transactions t CROSS JOIN transaction_lines tl ON tl.company_id = t.company_id "
                   "AND tl.transaction_id = t.id"
                 : " FROM transaction_lines tl JOIN transactions t ON t.company_id = tl.company_id "
                   "AND t.id = tl.transaction_id";
    s.text += " WHERE t.company_id = " + s.bind(filter.company_id);
    if (filter.fiscal_year) s.text += " AND t.fiscal_year = " + s.bind(std::int64_t{*filter.fiscal_year});
    // Strictly before: a bound of 2024 takes 2023 and older and leaves 2024 itself out.
    if (filter.before_fiscal_year) s.text += " AND t.fiscal_year < " + s.bind(std::int64_t{*filter.before_fiscal_year});
    // The conditions that leave a year's opening out, which lines carrying an invoice reference
    // pass when the filter keeps the opening's open items.
    std::string opening_out;
    // With opening_items_kept the conditions gather apart, to become one arm of the OR below;
    // otherwise the reference is s.text itself and they hold for the whole filter. The value is
    // bound at once but its text can land behind later conditions, which works only with
    // placeholders that name their own position.
    std::string& opening_conditions = filter.opening_items_kept ? opening_out : s.text;
    if (filter.first_period && filter.last_period && *filter.first_period == *filter.last_period) {
        // One period as an equality, so that an index can go on to the booking's date within it.
        s.text += " AND t.period_number = " + s.bind(std::int64_t{*filter.first_period});
    } else {
        // Only the lower bound joins the opening's conditions, since it is the one that shuts
        // period 0 out: with periods 1 to 12 an opening line fails on the 1 and never on the 12.
        // The upper bound therefore goes straight into the main text.
        if (filter.first_period) {
            opening_conditions += " AND t.period_number >= " + s.bind(std::int64_t{*filter.first_period});
        }
        if (filter.last_period) s.text += " AND t.period_number <= " + s.bind(std::int64_t{*filter.last_period});
    }
    if (filter.from) s.text += " AND t.date >= " + s.bind(filter.from->to_string());
    if (filter.to) s.text += " AND t.date <= " + s.bind(filter.to->to_string());
    if (filter.first_transaction) s.text += " AND tl.transaction_id >= " + s.bind(*filter.first_transaction);
    if (filter.last_transaction) s.text += " AND tl.transaction_id <= " + s.bind(*filter.last_transaction);
    append_account_conditions(s, filter);
    if (filter.relation_id) s.text += " AND tl.relation_id = " + s.bind(*filter.relation_id);
    if (filter.relation_required) s.text += " AND tl.relation_id IS NOT NULL";
    if (filter.invoice_ref_required) s.text += " AND tl.invoice_ref IS NOT NULL AND tl.invoice_ref <> ''";
    if (filter.journal_id) s.text += " AND t.journal_id = " + s.bind(*filter.journal_id);
    // A booking whose journal row is missing passes this test, because NOT EXISTS finds no
    // 'Opening' journal for it.
    if (filter.opening_excluded) {
        opening_conditions +=
            " AND NOT EXISTS (SELECT 1 FROM journals j WHERE j.company_id = t.company_id "
            "AND j.id = t.journal_id AND j.journal_type = 'Opening')";
    }
    // A line passes either by the gathered conditions or as an open item of the opening. The "1 =
    // 1" is there because the gathered text begins with AND. For example, an opening line of 2024
    // in period 0 with reference R1 passes if no earlier year has R1 for the same relation; with a
    // line for R1 in 2023 it is dropped, so an item is not taken again from a later opening. IS
    // instead of = lets two lines without a relation match.
    if (!opening_out.empty()) {
        s.text += " AND ((1 = 1" + opening_out +
                  ") OR (tl.invoice_ref IS NOT NULL AND tl.invoice_ref <> '' AND t.period_number = 0 AND "
                  "EXISTS (SELECT 1 FROM journals j WHERE j.company_id = t.company_id AND j.id = t.journal_id "
                  "AND j.journal_type = 'Opening') AND NOT EXISTS (SELECT 1 FROM "
                  "transaction_lines e JOIN transactions et ON et.company_id = e.company_id AND et.id = "
                  "e.transaction_id WHERE e.company_id = tl.company_id AND e.relation_id IS tl.relation_id AND "
                  "e.invoice_ref = tl.invoice_ref AND et.fiscal_year < t.fiscal_year)))";
    }
    if (filter.side) s.text += " AND tl.debit_credit = " + s.bind(std::string(formats::to_string(*filter.side)));
    // Any other value of posting adds no condition, so posted and unposted bookings both come
    // through.
    if (filter.posting == Posting::posted) s.text += " AND t.is_posted = 1";
    // Takes out both halves of a reversal. If booking 8 reverses booking 5, then 8 falls on its
    // own reverses_id and 5 falls because 8 points at it.
    if (filter.reversals == Reversals::excluded) {
        s.text +=
            " AND t.reverses_id IS NULL AND NOT EXISTS (SELECT 1 FROM transactions r "
            "WHERE r.company_id = t.company_id AND r.reverses_id = t.id)";
    }
    return s;
}

// The text is written into the SELECT, GROUP BY and ORDER BY as it stands, so it has to stay a
// fixed column name. The total uses the literal NULL so that its rows still have a key in the
// first column, where line_balances looks for it.
std::string_view key_of(Grouping grouping) {
    switch (grouping) {
        case Grouping::total: return "NULL";
        case Grouping::account: return "tl.account_id";
        case Grouping::period: return "t.period_number";
        case Grouping::relation: return "tl.relation_id";
        case Grouping::transaction: return "tl.transaction_id";
    }
    return "NULL";
}

// One side of one group as the statement sums it; the group's key stays in the row.
struct SideSum {
    DebitCredit debit_credit = DebitCredit::Debit;
    core::Decimal total;
    std::int64_t lines = 0;
};
// The names must equal the column names of the statement in line_balances. Its group_key column is
// left out here, as its type changes with the grouping.
constexpr auto describe_columns(sql::ColumnsTag<SideSum>) {
    using R = SideSum;
    return sql::columns<R>(sql::column("debit_credit", &R::debit_credit), sql::column("total", &R::total),
                           sql::column("lines", &R::lines));
}

// Holds one connection for the query and the decoding and gives it back on return. A failure to
// get a connection, to query or to decode ends in the same error type through lift.
template <class Row>
core::DomainResult<std::vector<Row>> run(sqlite::Pool& pool, const Statement& statement) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto rows = lift((*connection)->query_values(statement.text, statement.params));
    if (!rows) return std::unexpected(std::move(rows.error()));
    return lift(sql::read_rows<Row>(*rows));
}

// Unlike in SQL, two NULL keys are equal here. The total depends on it, since its debit and credit
// rows both have a NULL key, and so do the lines without a relation.
bool same_key(const sqlite::Value& a, const sqlite::Value& b) { return a == b; }

// Sets the grouping's key field of `balance` from the statement's key value.
void set_key(Balance& balance, Grouping grouping, const sqlite::Value& key) {
    const auto text = [&]() -> std::optional<std::string> {
        if (const auto* s = std::get_if<std::string>(&key)) return *s;
        return std::nullopt;
    };
    const auto integer = [&]() -> std::int64_t {
        if (const auto* i = std::get_if<std::int64_t>(&key)) return *i;
        return 0;
    };
    switch (grouping) {
        case Grouping::total: break;
        // A key that is not text leaves the account empty, while a relation below keeps the
        // difference: lines without a relation form a group of their own whose relation_id is
        // nullopt.
        case Grouping::account: balance.account_id = text().value_or(""); break;
        case Grouping::period: balance.period_number = static_cast<std::int32_t>(integer()); break;
        case Grouping::relation: balance.relation_id = text(); break;
        case Grouping::transaction: balance.transaction_id = integer(); break;
    }
}

}  // namespace

// Debit minus credit, so a group with debit 40 and credit 100 has a net of -60. A difference the
// decimal cannot hold comes back as a storage error and not as a wrapped number.
core::DomainResult<core::Decimal> Balance::net() const {
    auto difference = debit.checked_sub(credit);
    if (!difference) return std::unexpected(core::DomainError::storage(std::string(total_out_of_range)));
    return *difference;
}

namespace {

// The filtered lines' balances as the statement sums them on the connection.
core::DomainResult<std::vector<Balance>> line_balances(sqlite::Connection& connection, const LineFilter& filter,
                                                       Grouping grouping) {
    Statement statement = where_of(filter);
    const std::string key(key_of(grouping));
    // The right side is put together before the assignment, so the FROM and WHERE can still be
    // read from statement.text. Only the text changes and the bound params keep their places. The
    // ORDER BY on the key brings the two sides of a group next to each other, which the loop below
    // needs.
    statement.text =
        "SELECT " + key + " AS group_key, tl.debit_credit, ledger_counted_sum(tl.base_amount, tl.amount, " +
        std::string(filter.oversized == Oversized::left_out ? "1" : "0") + ") AS total, COUNT(*) AS lines" +
        statement.text + " GROUP BY " +
        (grouping == Grouping::total ? std::string("tl.debit_credit") : key + ", tl.debit_credit ORDER BY " + key);
    auto rows = lift(connection.query_values(statement.text, statement.params));
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto sides = lift(sql::read_rows<SideSum>(*rows));
    if (!sides) return std::unexpected(std::move(sides.error()));
    std::vector<Balance> out;
    // Points into rows, which outlives the loop. A new Balance starts when the key changes: rows
    // (A, debit 100, 2 lines), (A, credit 40, 1 line), (B, credit 5, 1 line) give A with 100, 40
    // and 3 lines, then B with 0, 5 and 1 line.
    const sqlite::Value* last_key = nullptr;
    for (std::size_t i = 0; i < sides->size(); ++i) {
        const sqlite::Value& key_value = (*rows)[i].at(0);
        if (!last_key || !same_key(*last_key, key_value)) {
            Balance balance;
            set_key(balance, grouping, key_value);
            out.push_back(std::move(balance));
        }
        last_key = &key_value;
        SideSum& side = (*sides)[i];
        // Assigning is enough for the sum, as GROUP BY yields one row per key and side. The line
        // count does come from both sides and is added up.
        Balance& balance = out.back();
        (side.debit_credit == DebitCredit::Debit ? balance.debit : balance.credit) = side.total;
        balance.line_count += side.lines;
    }
    return out;
}

}  // namespace

namespace {

// The name of a balances read among the kept reads: the statement the lines' sums would run
// (which names every line the filter takes) with its values, the grouping and the oversized
// rule. Two filters with one name sum the same lines, so they answer alike.
std::string balances_key(const LineFilter& filter, Grouping grouping) {
    const Statement statement = where_of(filter);
    std::string key = "balances\x1f";
    key += std::to_string(static_cast<int>(grouping));
    // The oversized rule changes the SELECT list and not the WHERE, so the statement text alone
    // would give both rules the same name.
    key += filter.oversized == Oversized::left_out ? 'L' : 'C';
    // Lengths stand in front of the texts so that a separator inside a value cannot shift the
    // borders and make two different filters read alike.
    key += std::to_string(statement.text.size());
    key += ':';
    key += statement.text;
    for (const sqlite::Value& value : statement.params) {
        key += '\x1f';
        // The index of the variant keeps the integer 5 apart from the text "5". For a NULL it is
        // the whole entry, since none of the branches below applies.
        key += std::to_string(value.index());
        key += ':';
        if (const auto* integer = std::get_if<std::int64_t>(&value)) {
            key += std::to_string(*integer);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            key += std::to_string(text->size());
            key += ':';
            key += *text;
        } else if (const auto* real = std::get_if<double>(&value)) {
            key.append(reinterpret_cast<const char*>(real), sizeof(double));
        } else if (const auto* blob = std::get_if<sqlite::Blob>(&value)) {
            key += std::to_string(blob->size());
            key += ':';
            key.append(reinterpret_cast<const char*>(blob->data()), blob->size());
        }
    }
    return key;
}

// An estimate of the memory a kept result holds. It counts the capacity and not the size of the
// vector and its strings, since the reserved space is occupied too.
std::size_t balances_bytes(const std::vector<Balance>& groups) {
    std::size_t bytes = sizeof(groups) + groups.capacity() * sizeof(Balance);
    for (const Balance& group : groups) {
        bytes += group.account_id.capacity();
        if (group.relation_id) bytes += group.relation_id->capacity();
    }
    return bytes;
}

}  // namespace

// An empty optional from the kept totals means they cannot answer this filter, and only then are
// the lines summed directly. An error from them is returned and does not lead to that second way.
// The lambda holds filter and grouping by reference, so it must not outlive this call.
core::DomainResult<std::vector<Balance>> balances(sqlite::Pool& pool, const LineFilter& filter, Grouping grouping) {
    const auto read = [&](sqlite::Connection& connection) -> core::DomainResult<std::vector<Balance>> {
        // Sums per account and period come from the kept totals where they answer exactly as the
        // lines; the periods a date bound cuts are summed from their lines in the same snapshot.
        auto kept = totals::balances(connection, filter, grouping,
                                     [&](const LineFilter& part) { return line_balances(connection, part, grouping); });
        if (!kept) return std::unexpected(std::move(kept.error()));
        if (*kept) return std::move(**kept);
        return line_balances(connection, filter, grouping);
    };
    if (!kept_reads::in_use()) {
        auto connection = lift(pool.acquire());
        if (!connection) return std::unexpected(std::move(connection.error()));
        return read(**connection);
    }
    // The company is handed over apart from the key. The read runs on the connection that the kept
    // reads pass in, so none is acquired here.
    return kept_reads::kept_or_read<std::vector<Balance>>(pool, filter.company_id, balances_key(filter, grouping), read,
                                                          &balances_bytes);
}

// The total has at most one group, and none at all when no line matches. That case gives a default
// Balance and not an error.
core::DomainResult<Balance> total(sqlite::Pool& pool, const LineFilter& filter) {
    auto groups = balances(pool, filter, Grouping::total);
    if (!groups) return std::unexpected(std::move(groups.error()));
    if (groups->empty()) return Balance{};
    return std::move(groups->front());
}

namespace {

// A line as stored, decoded before it becomes a public Line. Year and period are read as 64-bit
// integers and narrowed in lines; the two amounts go through their own readers, because
// base_amount may be absent.
struct LineRow {
    std::int64_t transaction_id = 0;
    std::int64_t line_nr = 0;
    std::string account_id;
    std::optional<std::string> doc_ref;
    std::string effective_date;
    std::string description;
    core::Decimal amount;
    std::optional<core::Decimal> base_amount;
    DebitCredit side = DebitCredit::Debit;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
    std::string journal_id;
    std::string date;
    std::int64_t fiscal_year = 0;
    std::int64_t period_number = 0;
    bool posted = true;
};
constexpr auto describe_columns(sql::ColumnsTag<LineRow>) {
    using R = LineRow;
    return sql::columns<R>(sql::column("transaction_id", &R::transaction_id), sql::column("line_nr", &R::line_nr),
                           sql::column("account_id", &R::account_id), sql::column("doc_ref", &R::doc_ref),
                           sql::column("effective_date", &R::effective_date),
                           sql::column("description", &R::description),
                           sql::column("amount", &R::amount).read_by(&read_amount),
                           sql::column("base_amount", &R::base_amount).read_by(&read_base_amount),
                           sql::column("debit_credit", &R::side), sql::column("relation_id", &R::relation_id),
                           sql::column("invoice_ref", &R::invoice_ref), sql::column("journal_id", &R::journal_id),
                           sql::column("date", &R::date), sql::column("fiscal_year", &R::fiscal_year),
                           sql::column("period_number", &R::period_number), sql::column("is_posted", &R::posted));
}

}  // namespace

// Both orders end in the transaction and line number, so lines with the same relation and date
// still come in a fixed order. When ordering by relation, SQLite puts NULL first, so lines without
// a relation lead.
core::DomainResult<std::vector<Line>> lines(sqlite::Pool& pool, const LineFilter& filter, LineOrder order) {
    Statement statement = where_of(filter);
    statement.text =
        "SELECT tl.transaction_id, tl.line_nr, tl.account_id, tl.doc_ref, tl.effective_date, tl.description, "
        "tl.amount, tl.base_amount, tl.debit_credit, tl.relation_id, tl.invoice_ref, t.journal_id, t.date, "
        "t.fiscal_year, t.period_number, t.is_posted" +
        statement.text +
        (order == LineOrder::booking ? " ORDER BY tl.transaction_id, tl.line_nr"
                                     : " ORDER BY tl.relation_id, t.date, tl.transaction_id, tl.line_nr");
    auto rows = run<LineRow>(pool, statement);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<Line> out;
    out.reserve(rows->size());
    for (auto& row : *rows) {
        Line line;
        // The value that counts is worked out from both stored amounts, and these go along
        // unchanged next to it. Texts are moved out of the row, which is not used again after its
        // turn.
        line.value = counted_amount(row.base_amount, row.amount);
        line.transaction_id = row.transaction_id;
        line.line_nr = row.line_nr;
        line.account_id = std::move(row.account_id);
        line.doc_ref = std::move(row.doc_ref);
        line.effective_date = std::move(row.effective_date);
        line.description = std::move(row.description);
        line.amount = row.amount;
        line.base_amount = row.base_amount;
        line.side = row.side;
        line.relation_id = std::move(row.relation_id);
        line.invoice_ref = std::move(row.invoice_ref);
        line.journal_id = std::move(row.journal_id);
        line.date = std::move(row.date);
        line.fiscal_year = static_cast<std::int32_t>(row.fiscal_year);
        line.period_number = static_cast<std::int32_t>(row.period_number);
        line.posted = row.posted;
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace ledger::reads
