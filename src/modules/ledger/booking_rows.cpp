/*
 * Stores and reads bookings with their lines, and fetches the closed periods, journal kinds and
 * stored places that a check on a booking needs. The functions work on the connection they are
 * given and do not begin or commit a transaction themselves. Inserting, rewriting and deleting run
 * inside change_books, which is told which booking numbers are taken. New bookings are written
 * under consecutive numbers, such as a run reserved with step_counter, heads before lines and many
 * rows per statement. Reading one booking or a list fetches the heads first and then the lines of
 * each.
 */
#include "modules/ledger/booking_rows.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>
#include <utility>

#include "core/clock.hpp"
#include "modules/ledger/change_books.hpp"
#include "modules/ledger/record_columns.hpp"
#include "sql/conditions.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace ledger::rows {

namespace {

using core::DomainError;
using core::DomainResult;
using ledger::Transaction;
using ledger::TransactionFilter;
using ledger::TransactionLine;
using storage_sqlite::PaginatedResult;
using storage_sqlite::PaginationParams;
using storage_sqlite::SortColumn;
using storage_sqlite::support::count_value;
using storage_sqlite::support::lift;
using storage_sqlite::support::storage_error;

constexpr std::string_view get_transaction_sql = "SELECT * FROM transactions WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view get_lines =
    "SELECT * FROM transaction_lines WHERE company_id = ?1 AND transaction_id = ?2 ORDER BY line_nr";
constexpr std::string_view get_paired_lines =
    "SELECT * FROM transaction_lines WHERE company_id = ?1 AND transaction_id = ?2 AND foreign_currency IS NOT NULL "
    "AND foreign_amount IS NOT NULL ORDER BY line_nr";
// The alias t is required: the conditions of list_conditions name their columns with that prefix,
// both here and in page_head.
constexpr std::string_view count_head = "SELECT COUNT(*) FROM transactions t";
// The number of bookings of the company (all years, or the one year asked) as booking_counts
// keeps it: one row per year instead of one index entry per booking.
constexpr std::string_view kept_count_head = "SELECT COALESCE(SUM(bookings), 0) FROM booking_counts";
constexpr std::string_view page_head = "SELECT t.* FROM transactions t";
constexpr std::array<SortColumn, 3> transaction_sort{{
    {"description", "t.description"},
    {"journal_id", "t.journal_id"},
    {"date", "t.date"},
}};

// Posting can only be taken away here: ?10 = 1 sets is_posted to 0, and ?10 = 0 leaves the stored
// value alone. reverses_id is not among the columns set, so a rewrite does not touch the link to a
// reversed booking.
constexpr std::string_view update_transaction_sql =
    "UPDATE transactions SET journal_id = ?3, description = ?4, period_number = ?5, fiscal_year = ?6, "
    "date = ?7, currency = ?8, exchange_rate = ?9, is_posted = CASE WHEN ?10 THEN 0 ELSE is_posted END, "
    "updated_at = ?11 WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view delete_lines = "DELETE FROM transaction_lines WHERE company_id = ?1 AND transaction_id = ?2";
constexpr std::string_view delete_transaction_sql = "DELETE FROM transactions WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view count_reversals_sql =
    "SELECT COUNT(*) FROM transactions WHERE company_id = ?1 AND reverses_id = ?2";
constexpr std::string_view stored_place_sql =
    "SELECT fiscal_year, period_number, date FROM transactions WHERE company_id = ?1 AND id = ?2";
// A comparison in the select list yields 1 or 0, so a journal of type 'Opening' reads as 1, 0 and
// one of type 'Bank' as 0, 0.
constexpr std::string_view journal_kinds_sql =
    "SELECT id, journal_type = 'Opening', journal_type = 'Memorial' FROM journals WHERE company_id = ?1 ORDER BY "
    "id";
constexpr std::string_view closed_periods_sql =
    "SELECT fiscal_year, period_number, start_date, end_date FROM fiscal_periods "
    "WHERE company_id = ?1 AND status = 'Closed'";
// One statement steps the counter by ?3 and reads its new value, so no other writer can come in
// between: the numbers value - ?3 + 1 ... value are the caller's, as if drawn one at a time.
constexpr std::string_view counter_step =
    "INSERT INTO sequences (company_id, name, value) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(company_id, name) DO UPDATE SET value = value + ?3 RETURNING value";

constexpr std::string_view insert_transaction_head =
    "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
    "date, currency, exchange_rate, reverses_id, is_posted) VALUES ";
constexpr std::string_view insert_line_head =
    "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, doc_ref, "
    "effective_date, description, amount, debit_credit, relation_id, invoice_ref, base_amount, "
    "foreign_currency, foreign_amount) VALUES ";
// Must equal both the number of columns in insert_transaction_head and the number of values
// insert_bookings collects per booking. insert_rows cuts the flat list of values into rows by this
// width, so a mismatch would shift values into the wrong columns.
constexpr std::size_t transaction_columns = 11;
// Tied in the same way to insert_line_head and push_lines. The largest line statement binds 512 *
// 14 = 7168 parameters, which the connection's parameter limit has to allow.
constexpr std::size_t line_columns = 14;
// Rows per multi-row statement, largest first. Every statement inside a caller's transaction
// keeps a statement journal of the pages it changes (the company-check triggers may abort it),
// so rows written together share those page copies. Only these sizes are written, so a
// connection caches at most this many texts per table. Larger statements measured no faster
// and make larger cached programs.
constexpr std::array<std::size_t, 4> rows_per_statement{512, 64, 8, 1};

// "<head>(?,…),(?,…)…" for `rows` rows of `columns` parameters each.
std::string multi_row_sql(std::string_view head, std::size_t columns, std::size_t rows) {
    std::string row = "(?";
    for (std::size_t c = 1; c < columns; ++c) row += ",?";
    row += ')';
    std::string sql(head);
    // Counts one comma per row, one more than is written, so the text grows without a second
    // allocation.
    sql.reserve(head.size() + rows * (row.size() + 1));
    for (std::size_t r = 0; r < rows; ++r) {
        if (r > 0) sql += ',';
        sql += row;
    }
    return sql;
}

// The statement texts of one table, one per size of rows_per_statement; built once, since a
// single booking takes this path as often as a batch does.
struct StatementTexts {
    std::array<std::string, rows_per_statement.size()> texts;
    StatementTexts(std::string_view head, std::size_t columns) {
        for (std::size_t i = 0; i < rows_per_statement.size(); ++i)
            texts[i] = multi_row_sql(head, columns, rows_per_statement[i]);
    }
};

// A static inside a function is built on the first call, and the language makes that safe when
// several threads arrive together. Afterwards the texts are only read.
const StatementTexts& transaction_texts() {
    static const StatementTexts texts(insert_transaction_head, transaction_columns);
    return texts;
}

const StatementTexts& line_texts() {
    static const StatementTexts texts(insert_line_head, line_columns);
    return texts;
}

// A booking without a currency is written as EUR, both when inserted and when rewritten, so the
// column gets no NULL from here.
std::string stored_currency(const Transaction& transaction) {
    return transaction.currency ? *transaction.currency : std::string("EUR");
}

// Binds an optional, with empty as SQL NULL. Strings go in unchanged, integers are widened to 64
// bits, and other types are stored as the text of their to_string, so a decimal keeps its digits
// instead of passing through floating point.
template <class T>
sqlite::Value as_value(const std::optional<T>& value) {
    if (!value) return nullptr;
    if constexpr (std::is_same_v<T, std::string>) {
        return *value;
    } else if constexpr (std::is_integral_v<T>) {
        return static_cast<std::int64_t>(*value);
    } else {
        return value->to_string();
    }
}

// Runs the table's insert with the collected rows (`columns` values each), in order, in
// statements of the sizes above: as many of the largest as fit, then of the next size down.
DomainResult<void> insert_rows(sqlite::Connection& connection, const StatementTexts& texts, std::size_t columns,
                               const std::vector<sqlite::Value>& values) {
    // The values must form whole rows, since a remainder would be dropped by the division. For
    // 1100 rows the loops run two statements of 512, one of 64, one of 8 and four of 1; the
    // closing size of 1 means no row is left over.
    const std::size_t rows = values.size() / columns;
    std::size_t first = 0;
    for (std::size_t s = 0; s < rows_per_statement.size(); ++s) {
        const std::size_t size = rows_per_statement[s];
        // first counts the rows already written and carries over to the next size, so rows go in
        // exactly once and in their given order.
        for (; rows - first >= size; first += size) {
            const std::span<const sqlite::Value> params(values.data() + first * columns, size * columns);
            // A failure stops here with the earlier statements already executed; undoing them is
            // up to the transaction of the caller.
            auto inserted = connection.execute_values(texts.texts[s], params);
            if (!inserted) return std::unexpected(storage_error(inserted.error()));
        }
    }
    return {};
}

// Appends the lines of one booking, so a batch can collect them all in one list. The order of the
// values has to follow the columns of insert_line_head. The number is passed separately because a
// new booking is stored under the number assigned to it, not under the id in the record.
void push_lines(std::vector<sqlite::Value>& values, const Transaction& booking, std::int64_t number) {
    for (const auto& line : booking.lines) {
        values.emplace_back(booking.company_id);
        values.emplace_back(number);
        values.emplace_back(line.line_nr);
        values.emplace_back(line.account_id);
        values.push_back(as_value(line.doc_ref));
        values.emplace_back(line.effective_date.to_string());
        values.emplace_back(line.description);
        values.emplace_back(line.amount.to_string());
        values.emplace_back(std::string(to_string(line.debit_credit)));
        values.push_back(as_value(line.relation_id));
        values.push_back(as_value(line.invoice_ref));
        values.push_back(as_value(line.base_amount));
        values.push_back(as_value(line.foreign_currency));
        values.push_back(as_value(line.foreign_amount));
    }
}

// A booking without lines gives an empty list, not an error. The lines come in the order of their
// numbers.
DomainResult<std::vector<TransactionLine>> load_lines(sqlite::Connection& connection, std::string_view company_id,
                                                      std::int64_t id) {
    auto rows = lift(connection.query(get_lines, company_id, id));
    if (!rows) return std::unexpected(rows.error());
    return lift(sql::read_rows<TransactionLine>(*rows));
}

// The list's conditions: only the filters present, so each shape is planned with its own index
// (the company's year, journal or date range) instead of once for every value.
storage_sqlite::Conditions list_conditions(std::string_view company_id, const TransactionFilter& filter) {
    storage_sqlite::Conditions conditions;
    conditions.add("t.company_id = ?", company_id);
    conditions.add_if(filter.journal_id, "t.journal_id = ?");
    conditions.add_if(filter.fiscal_year, "t.fiscal_year = ?");
    conditions.add_if(filter.period_number, "t.period_number = ?");
    if (filter.search) conditions.add("search_like(t.description, ?)", "%" + *filter.search + "%");
    conditions.add_if(filter.date_from, "t.date >= ?");
    conditions.add_if(filter.date_to, "t.date <= ?");
    // Without this flag the list holds posted and unposted bookings alike.
    conditions.add_when(filter.posted_only, "t.is_posted = 1");
    return conditions;
}

// Whether the list matches every booking of the company, or of one year: the number kept in
// booking_counts is then exactly the list's total.
bool counted_by_year(const TransactionFilter& filter) {
    // A filter on fiscal_year still passes, because booking_counts has a row per year. A new
    // filter field must be tested here as well, or the total would ignore it while the page obeys
    // it.
    return !filter.journal_id && !filter.period_number && !filter.search && !filter.date_from && !filter.date_to &&
           !filter.posted_only;
}

storage_sqlite::BoundStatement count_statement(std::string_view company_id, const TransactionFilter& filter,
                                               const storage_sqlite::Conditions& conditions) {
    // The page's conditions fit only the statement on transactions. booking_counts is read without
    // the alias t, so its conditions are built anew below from the company and the optional year.
    // When no row matches, COALESCE turns the NULL of SUM into 0.
    if (!counted_by_year(filter)) return storage_sqlite::bind_statement(count_head, conditions);
    storage_sqlite::Conditions kept;
    kept.add("company_id = ?", company_id);
    kept.add_if(filter.fiscal_year, "fiscal_year = ?");
    return storage_sqlite::bind_statement(kept_count_head, kept);
}

}  // namespace

// Returns the last number of the run, so the first is the result minus count plus 1. With the
// counter at 40, a count of 3 stores and returns 43 and reserves 41 to 43. A company without a
// counter row starts one at count, which makes its first number 1.
DomainResult<std::int64_t> step_counter(sqlite::Connection& connection, std::string_view company_id,
                                        std::int64_t count) {
    auto row = lift(connection.query_optional(counter_step, company_id, transaction_counter, count));
    if (!row) return std::unexpected(row.error());
    // The statement returns a row whether it inserts or updates, so an empty answer is treated as
    // a storage failure and not as a number.
    if (!*row) return std::unexpected(DomainError::storage("counter step returned no value"));
    return lift(sql::read_value<std::int64_t>(**row));
}

// Stores the booking at position i under number first + i; the id in the record is not used. The
// numbers have to be reserved beforehand, as nothing is drawn from the counter here.
DomainResult<void> insert_bookings(sqlite::Connection& connection, std::span<const Transaction> bookings,
                                   std::int64_t first, std::span<const bool> posted) {
    // An empty batch ends here, since front() below needs an element and the range of numbers
    // would otherwise end before it starts.
    if (bookings.empty()) return {};
    const std::string& company_id = bookings.front().company_id;
    std::vector<sqlite::Value> heads;
    heads.reserve(bookings.size() * transaction_columns);
    std::size_t line_total = 0;
    for (std::size_t i = 0; i < bookings.size(); ++i) {
        const Transaction& t = bookings[i];
        // change_books is given a single company for the whole batch. The test runs while the
        // values are being collected, so a mixed batch is refused before a row is written.
        if (t.company_id != company_id) {
            return std::unexpected(DomainError::storage("bookings of more than one company in one batch"));
        }
        heads.emplace_back(company_id);
        heads.emplace_back(first + static_cast<std::int64_t>(i));
        heads.emplace_back(t.journal_id);
        heads.emplace_back(t.description);
        heads.emplace_back(static_cast<std::int64_t>(t.period_number));
        heads.emplace_back(static_cast<std::int64_t>(t.fiscal_year));
        heads.emplace_back(t.date.to_string());
        heads.emplace_back(stored_currency(t));
        heads.push_back(as_value(t.exchange_rate));
        heads.push_back(as_value(t.reverses_id));
        // posted may be shorter than the batch or empty: a booking without a flag is stored as
        // posted, and only an explicit false stores 0. For three bookings and the flags true,
        // false the stored values are 1, 0, 1.
        heads.emplace_back(static_cast<std::int64_t>(i < posted.size() && !posted[i] ? 0 : 1));
        line_total += t.lines.size();
    }
    // The last number is part of the range: three bookings from 41 end at 43.
    const auto last = first + static_cast<std::int64_t>(bookings.size()) - 1;
    // The function passed as run refers to heads and the other locals by reference, so it may only
    // be called while this call is still active.
    return change_books(connection, company_id,
                        {.taken = TakenBookings::range(first, last),
                         .run =
                             [&](sqlite::Connection& db) {
                                 // The heads go in first, so no line is written before the booking
                                 // it belongs to.
                                 if (auto done = insert_rows(db, transaction_texts(), transaction_columns, heads);
                                     !done) {
                                     return done;
                                 }
                                 std::vector<sqlite::Value> lines;
                                 // line_total was added up while the heads were collected, so the
                                 // lines of the whole batch fit without the vector growing again.
                                 lines.reserve(line_total * line_columns);
                                 for (std::size_t i = 0; i < bookings.size(); ++i) {
                                     push_lines(lines, bookings[i], first + static_cast<std::int64_t>(i));
                                 }
                                 return insert_rows(db, line_texts(), line_columns, lines);
                             },
                         .written = bookings,
                         .posted = posted});
}

// Updates the head in place and replaces all lines, so a stored line that is missing from
// booking.lines is gone afterwards. unpost takes the posting away, while false leaves it as
// stored. Here the booking's own id is the number, as the row already exists.
DomainResult<void> rewrite_booking(sqlite::Connection& connection, const Transaction& booking, bool unpost) {
    // Held again it counts nothing; otherwise it stays posted or not as stored, which only the
    // row tells: the door reads it back.
    return change_books(connection, booking.company_id,
                        {.taken = TakenBookings::one(booking.id), .run = [&](sqlite::Connection& db) {
                             auto updated = lift(db.execute(
                                 update_transaction_sql, booking.company_id, booking.id, booking.journal_id,
                                 booking.description, static_cast<std::int32_t>(booking.period_number),
                                 booking.fiscal_year, booking.date, stored_currency(booking), booking.exchange_rate,
                                 static_cast<std::int64_t>(unpost ? 1 : 0), core::clock::now_sql_text()));
                             // The result type is spelled out because a lambda without a declared
                             // return type must return the same type on all paths, and a bare
                             // std::unexpected would be a different one.
                             if (!updated) return DomainResult<void>(std::unexpected(updated.error()));
                             // The stored lines must go before the new ones are written: the
                             // DELETE covers the whole booking and would take the new lines with
                             // it if it came later.
                             auto removed = lift(db.execute(delete_lines, booking.company_id, booking.id));
                             if (!removed) return DomainResult<void>(std::unexpected(removed.error()));
                             std::vector<sqlite::Value> lines;
                             lines.reserve(booking.lines.size() * line_columns);
                             push_lines(lines, booking, booking.id);
                             return insert_rows(db, line_texts(), line_columns, lines);
                         }});
}

DomainResult<void> keep_foreign_pairs(sqlite::Connection& connection, Transaction& booking) {
    // The body of an update carries no foreign pair, and the lines are written afresh, so a pair
    // is kept the way a line's analysis tags are: by its line number. It is kept only while the
    // line still settles the same foreign item for the same sum; a changed amount or invoice
    // has an unknown foreign equivalent, so the line then counts at its base amount as any line
    // without a pair does. A booking moved into a foreign currency has foreign amounts of its own.
    // Only a base-currency booking holds a pair (the writer's rule), so the stored lines that
    // have one tell the stored booking's currency as well.
    if (booking.currency) return {};
    auto rows = lift(connection.query(get_paired_lines, booking.company_id, booking.id));
    if (!rows) return std::unexpected(rows.error());
    auto stored = lift(sql::read_rows<TransactionLine>(*rows));
    if (!stored) return std::unexpected(stored.error());
    // Makes a missing text equal to an empty one, so a relation stored as NULL still matches an
    // update that sends "". The view points into the optional passed in and is used only within
    // the comparison.
    const auto text = [](const std::optional<std::string>& value) -> std::string_view {
        return value ? std::string_view(*value) : std::string_view();
    };
    for (auto& line : booking.lines) {
        // A line that brings either half of a pair is left as given, so a stored half is not mixed
        // with a new one.
        if (line.foreign_currency || line.foreign_amount) continue;
        // The line number alone is not enough: after an edit the same number can stand for another
        // line, so the account, amount, side, relation and invoice have to agree too.
        const auto same = std::find_if(stored->begin(), stored->end(), [&](const TransactionLine& old) {
            return old.line_nr == line.line_nr && old.account_id == line.account_id && old.amount == line.amount &&
                   old.debit_credit == line.debit_credit && text(old.relation_id) == text(line.relation_id) &&
                   text(old.invoice_ref) == text(line.invoice_ref);
        });
        if (same == stored->end() || !same->foreign_currency || !same->foreign_amount) continue;
        line.foreign_currency = same->foreign_currency;
        line.foreign_amount = same->foreign_amount;
    }
    return {};
}

DomainResult<void> delete_booking(sqlite::Connection& connection, std::string_view company_id, std::int64_t id) {
    // The booking's number is named in taken, as in a rewrite, but no new content is handed over.
    // The DELETE itself also succeeds when no row matches.
    return change_books(connection, company_id, {.taken = TakenBookings::one(id), .run = [&](sqlite::Connection& db) {
                                                     auto done =
                                                         lift(db.execute(delete_transaction_sql, company_id, id));
                                                     if (!done)
                                                         return DomainResult<void>(std::unexpected(done.error()));
                                                     return DomainResult<void>();
                                                 }});
}

// An unknown number gives an empty optional, while a head or line that cannot be read gives an
// error. Head and lines come from two statements, so with other writers about they are sure to
// belong together only inside a transaction.
DomainResult<std::optional<Transaction>> read_booking(sqlite::Connection& connection, std::string_view company_id,
                                                      std::int64_t id) {
    auto row = lift(connection.query_optional(get_transaction_sql, company_id, id));
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Transaction>{};
    auto transaction = lift(sql::read_row<Transaction>(**row));
    if (!transaction) return std::unexpected(transaction.error());
    auto lines = load_lines(connection, company_id, id);
    if (!lines) return std::unexpected(lines.error());
    transaction->lines = std::move(*lines);
    return std::optional<Transaction>{std::move(*transaction)};
}

// Builds the count and the page from one filter without running them, so the total and the items
// follow the same conditions.
ListStatements list_statements(std::string_view company_id, const TransactionFilter& filter,
                               const PaginationParams& params) {
    const storage_sqlite::Conditions conditions = list_conditions(company_id, filter);
    // Column and direction are joined into the text of the statement, where parameters cannot
    // stand, so they go through sort_column and sort_direction instead of being copied from
    // params. Limit and offset are bound as values.
    const auto column = storage_sqlite::sort_column(params.sort_by, transaction_sort, "t.id");
    const auto direction =
        storage_sqlite::sort_direction(params.sort_dir, storage_sqlite::SortDirection::Descending, "asc");
    return ListStatements{
        count_statement(company_id, filter, conditions),
        storage_sqlite::bind_statement(
            page_head, conditions,
            " ORDER BY " + std::string(column) + " " + std::string(to_sql(direction)) + " LIMIT ? OFFSET ?",
            {static_cast<std::int64_t>(params.per_page), storage_sqlite::page_offset(params)})};
}

// Runs the count, then the page, then one query for the lines of each booking on it: a page of 25
// bookings takes 27 statements. An error in any of them fails the whole list, so a booking is not
// returned with its lines missing.
DomainResult<PaginatedResult<Transaction>> list_bookings(sqlite::Connection& conn, std::string_view company_id,
                                                         const TransactionFilter& filter,
                                                         const PaginationParams& params) {
    const ListStatements statements = list_statements(company_id, filter, params);
    auto total = lift(storage_sqlite::query_count(conn, statements.count));
    if (!total) return std::unexpected(total.error());
    auto rows = lift(storage_sqlite::query_rows(conn, statements.page));
    if (!rows) return std::unexpected(rows.error());

    PaginatedResult<Transaction> result;
    result.total = *total;
    result.page = params.page;
    result.per_page = params.per_page;
    auto items = lift(sql::read_rows<Transaction>(*rows));
    if (!items) return std::unexpected(items.error());
    result.items = std::move(*items);
    // Lines are read after the page statement has delivered all its rows.
    for (auto& transaction : result.items) {
        auto lines = load_lines(conn, company_id, transaction.id);
        if (!lines) return std::unexpected(lines.error());
        transaction.lines = std::move(*lines);
    }
    return result;
}

// Counts the bookings whose reverses_id names the given one, so a result above 0 means that the
// booking has been reversed.
DomainResult<std::int64_t> count_reversals(sqlite::Connection& connection, std::string_view company_id,
                                           std::int64_t id) {
    auto row = lift(connection.query_optional(count_reversals_sql, company_id, id));
    if (!row) return std::unexpected(row.error());
    return count_value(*row);
}

// Returns the periods in no fixed order, as the statement has no ORDER BY. refuse_closed does not
// need one for its yes or no.
DomainResult<std::vector<ClosedPeriod>> closed_periods(sqlite::Connection& connection, std::string_view company_id) {
    auto rows = lift(connection.query(closed_periods_sql, company_id));
    if (!rows) return std::unexpected(rows.error());
    std::vector<ClosedPeriod> periods;
    periods.reserve(rows->size());
    for (const auto& row : *rows) {
        // The four columns are read by position, so their order here has to follow the select list
        // of closed_periods_sql.
        auto year = lift(row.get_at<std::int64_t>(0));
        auto number = lift(row.get_at<std::int64_t>(1));
        auto start = lift(row.get_at<std::string>(2));
        auto end = lift(row.get_at<std::string>(3));
        if (!year) return std::unexpected(year.error());
        if (!number) return std::unexpected(number.error());
        if (!start) return std::unexpected(start.error());
        if (!end) return std::unexpected(end.error());
        // The number is narrowed as every reader of the column narrows it.
        periods.push_back({static_cast<std::int32_t>(*year),
                           static_cast<std::uint8_t>(static_cast<std::uint32_t>(*number) & 0xFFU), std::move(*start),
                           std::move(*end)});
    }
    return periods;
}

DomainResult<std::vector<JournalKind>> journal_kinds(sqlite::Connection& connection, std::string_view company_id) {
    auto rows = lift(connection.query(journal_kinds_sql, company_id));
    if (!rows) return std::unexpected(rows.error());
    std::vector<JournalKind> journals;
    journals.reserve(rows->size());
    for (const auto& row : *rows) {
        auto id = lift(row.get_at<std::string>(0));
        auto opening = lift(row.get_at<std::int64_t>(1));
        auto memorial = lift(row.get_at<std::int64_t>(2));
        if (!id) return std::unexpected(id.error());
        if (!opening) return std::unexpected(opening.error());
        if (!memorial) return std::unexpected(memorial.error());
        // The flags arrive as the integers 1 and 0 and become booleans here.
        journals.push_back({std::move(*id), *opening != 0, *memorial != 0});
    }
    return journals;
}

// Tells where a booking stands in the database now, which can differ from the year, period and
// date in a record about to replace it. An unknown number gives an empty optional.
DomainResult<std::optional<StoredPlace>> stored_place(sqlite::Connection& connection, std::string_view company_id,
                                                      std::int64_t id) {
    auto row = lift(connection.query_optional(stored_place_sql, company_id, id));
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<StoredPlace>{};
    auto year = lift((*row)->get_at<std::int64_t>(0));
    auto number = lift((*row)->get_at<std::int64_t>(1));
    // Read as an optional because a NULL date is accepted here and becomes an empty text below,
    // while a year or period number that cannot be read is an error.
    auto date = lift((*row)->get_at<std::optional<std::string>>(2));
    if (!year) return std::unexpected(year.error());
    if (!number) return std::unexpected(number.error());
    if (!date) return std::unexpected(date.error());
    // The mask keeps the low eight bits of the period number, as in closed_periods, so both sides
    // of a comparison are narrowed alike: 12 stays 12, and 256 would become 0.
    return std::optional<StoredPlace>{StoredPlace{
        static_cast<std::int32_t>(*year), static_cast<std::uint8_t>(static_cast<std::uint32_t>(*number) & 0xFFU),
        date->value_or(std::string())}};
}

// Tests a place in the books in two ways, since the period number and the date of a booking need
// not agree. With period 3 of 2024 closed from 2024-03-01 to 2024-03-31, a booking in period 4
// dated 2024-03-15 passes the first loop and is refused by the second.
DomainResult<void> refuse_closed(std::span<const ClosedPeriod> closed, std::int32_t fiscal_year,
                                 std::uint8_t period_number, std::string_view day) {
    // Runs to its end before the dates are looked at, so when both tests would refuse, the error
    // names the period that was asked for.
    for (const auto& period : closed) {
        if (period.fiscal_year == fiscal_year && period.period_number == period_number) {
            return std::unexpected(DomainError::period_closed(fiscal_year, period_number));
        }
    }
    // Stored dates are ISO texts, so text order is date order.
    for (const auto& period : closed) {
        // Both ends belong to the period. An empty day sorts before a written date and so falls in
        // no period that has a start date. The error names the closed period that holds the day,
        // not the one passed in.
        if (period.start_date <= day && day <= period.end_date) {
            return std::unexpected(DomainError::period_closed(period.fiscal_year, period.period_number));
        }
    }
    return {};
}

}  // namespace ledger::rows
