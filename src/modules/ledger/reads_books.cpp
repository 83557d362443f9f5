// The special reads of the read face: master data, bookings, number control and search.

#include <optional>
#include <utility>
#include <variant>

#include "modules/ledger/kept_reads.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/ledger/stored_amounts.hpp"
#include "modules/ledger/walk_statements.hpp"

#include <algorithm>
#include <string>

#include "shared/records_json.hpp"
#include "sql/conditions.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace ledger::reads {

constexpr auto describe_columns(sql::ColumnsTag<Account>) {
    using R = Account;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("description", &R::description),
                           sql::column("account_type", &R::account_type),
                           sql::column("category", &R::category).tolerant());
}

constexpr auto describe_columns(sql::ColumnsTag<JournalHead>) {
    using R = JournalHead;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("description", &R::description),
                           sql::column("journal_type", &R::journal_type));
}

constexpr auto describe_columns(sql::ColumnsTag<PeriodHead>) {
    using R = PeriodHead;
    return sql::columns<R>(sql::column("period_number", &R::period_number), sql::column("description", &R::description),
                           sql::column("start_date", &R::start_date), sql::column("end_date", &R::end_date));
}

constexpr auto describe_columns(sql::ColumnsTag<TransactionHead>) {
    using R = TransactionHead;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("journal_id", &R::journal_id),
                           sql::column("description", &R::description), sql::column("period_number", &R::period_number),
                           sql::column("date", &R::date), sql::column("currency", &R::currency));
}

// Serves two statements, export_lines_sql and export_stream_sql. A column added or renamed here
// has to change in both select lists.
constexpr auto describe_columns(sql::ColumnsTag<ExportLine>) {
    using R = ExportLine;
    return sql::columns<R>(
        sql::column("transaction_id", &R::transaction_id), sql::column("line_nr", &R::line_nr),
        sql::column("account_id", &R::account_id), sql::column("doc_ref", &R::doc_ref),
        sql::column("effective_date", &R::effective_date), sql::column("description", &R::description),
        sql::column("amount", &R::amount).read_by(&read_amount), sql::column("debit_credit", &R::debit_credit),
        sql::column("relation_id", &R::relation_id), sql::column("invoice_ref", &R::invoice_ref),
        sql::column("base_amount", &R::base_amount).read_by(&read_base_amount),
        sql::column("foreign_currency", &R::foreign_currency).tolerant(),
        sql::column("foreign_amount", &R::foreign_amount).read_by(&read_base_amount));
}

// In the stream the booking and the line both have a description, so the booking's columns carry
// the prefix booking_ in the SQL. The label keeps the plain field name.
constexpr auto describe_columns(sql::ColumnsTag<ExportBooking>) {
    using R = ExportBooking;
    return sql::columns<R>(sql::column("booking_id", &R::id).labelled("id"),
                           sql::column("booking_description", &R::description).labelled("description"),
                           sql::column("period_number", &R::period_number), sql::column("date", &R::date),
                           sql::column("currency", &R::currency));
}

constexpr auto describe_columns(sql::ColumnsTag<IdGap>) {
    using R = IdGap;
    return sql::columns<R>(sql::column("gap_start", &R::start), sql::column("gap_end", &R::end));
}

// These are the aliases of range_sql; the aggregates have no column name of their own to go by.
constexpr auto describe_columns(sql::ColumnsTag<IdRange>) {
    using R = IdRange;
    return sql::columns<R>(sql::column("min_id", &R::min), sql::column("max_id", &R::max),
                           sql::column("cnt", &R::count));
}

constexpr auto describe_columns(sql::ColumnsTag<InvoiceRefCount>) {
    using R = InvoiceRefCount;
    return sql::columns<R>(sql::column("journal_id", &R::journal_id), sql::column("journal_type", &R::journal_type),
                           sql::column("invoice_ref", &R::invoice_ref), sql::column("tx_cnt", &R::transaction_count));
}

// Shared by the two searches and by relation_bookings_sql. Only the last one selects invoice_ref,
// so the searches give hits without that column.
constexpr auto describe_columns(sql::ColumnsTag<BookingHit>) {
    using R = BookingHit;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("description", &R::description),
                           sql::column("date", &R::date), sql::column("journal_id", &R::journal_id),
                           sql::column("invoice_ref", &R::invoice_ref).tolerant());
}

constexpr auto describe_columns(sql::ColumnsTag<AccountHit>) {
    using R = AccountHit;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("label", &R::label));
}

// period_number can be NULL in a row of journal_counts_sql, namely for a journal without a counted
// booking, so the field has to be able to take that.
constexpr auto describe_columns(sql::ColumnsTag<JournalPeriodCount>) {
    using R = JournalPeriodCount;
    return sql::columns<R>(sql::column("journal_id", &R::journal_id), sql::column("description", &R::description),
                           sql::column("journal_type", &R::journal_type),
                           sql::column("period_number", &R::period_number), sql::column("tx_count", &R::count));
}

constexpr auto describe_columns(sql::ColumnsTag<StrayBooking>) {
    using R = StrayBooking;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("journal_id", &R::journal_id),
                           sql::column("date", &R::date), sql::column("description", &R::description));
}

namespace {

using storage_sqlite::support::count_value;
using storage_sqlite::support::lift;
using storage_sqlite::support::storage_error;

struct YearRow {
    std::int32_t fiscal_year = 0;
};
constexpr auto describe_columns(sql::ColumnsTag<YearRow>) {
    return sql::columns<YearRow>(sql::column("fiscal_year", &YearRow::fiscal_year));
}

// One row per booking, with the journal repeated; posted_bookings_by_journal folds these into one
// entry per journal.
struct JournalBookingRow {
    std::string journal_id;
    std::int64_t id = 0;
};
constexpr auto describe_columns(sql::ColumnsTag<JournalBookingRow>) {
    using R = JournalBookingRow;
    return sql::columns<R>(sql::column("journal_id", &R::journal_id), sql::column("id", &R::id));
}

struct IdRow {
    std::int64_t id = 0;
};
constexpr auto describe_columns(sql::ColumnsTag<IdRow>) { return sql::columns<IdRow>(sql::column("id", &IdRow::id)); }

// Runs a fixed statement with its values in the order ?1, ?2 and so on, then decodes the rows
// through the describe_columns of Row. The rows are held in memory as a whole, which is why the
// long export below streams instead.
template <class Row, class... P>
core::DomainResult<std::vector<Row>> read(sqlite::Pool& pool, std::string_view sql, const P&... params) {
    auto rows = lift(pool.query(sql, params...));
    if (!rows) return std::unexpected(std::move(rows.error()));
    return lift(sql::read_rows<Row>(*rows));
}

// For statements that give a single number in their first column, such as COUNT(*) or EXISTS. The
// row may be absent as far as the query goes, and count_value receives it as an optional.
template <class... P>
core::DomainResult<std::int64_t> count(sqlite::Pool& pool, std::string_view sql, const P&... params) {
    auto row = lift(pool.query_optional(sql, params...));
    if (!row) return std::unexpected(std::move(row.error()));
    return count_value(*row);
}

// Ends before the WHERE: accounts adds the conditions, the order and the limit.
constexpr std::string_view accounts_head = "SELECT id, description, account_type, category FROM ledger_accounts";
constexpr std::string_view journals_sql =
    "SELECT id, description, journal_type FROM journals WHERE company_id = ?1 ORDER BY id";
constexpr std::string_view periods_sql =
    "SELECT period_number, description, start_date, end_date FROM fiscal_periods "
    "WHERE company_id = ?1 AND fiscal_year = ?2 ORDER BY period_number";
// Newest year first, but the periods within a year run upwards.
constexpr std::string_view period_rows_sql =
    "SELECT fiscal_year, period_number, description, start_date, end_date, status FROM fiscal_periods "
    "WHERE company_id = ?1 ORDER BY fiscal_year DESC, period_number ASC";
constexpr std::string_view closed_periods_sql =
    "SELECT COUNT(*) FROM fiscal_periods WHERE company_id = ?1 AND fiscal_year = ?2 AND status = 'Closed'";
constexpr std::string_view all_periods_sql =
    "SELECT COUNT(*) FROM fiscal_periods WHERE company_id = ?1 AND fiscal_year = ?2";
constexpr std::string_view years_sql =
    "SELECT DISTINCT fiscal_year FROM transactions WHERE company_id = ?1 ORDER BY fiscal_year";
// Has no is_posted condition, so bookings not yet posted count as well, as do those behind
// years_sql.
constexpr std::string_view year_count_sql =
    "SELECT COUNT(*) FROM transactions WHERE company_id = ?1 AND fiscal_year = ?2";
// Bookings without a journal row still count.
constexpr std::string_view activity_sql =
    "SELECT COUNT(DISTINCT t.id) FROM transactions t LEFT JOIN journals j ON j.company_id = t.company_id AND "
    "j.id = t.journal_id WHERE t.company_id = ?1 AND t.date >= ?2 AND t.date <= ?3 AND "
    "(j.journal_type IS NULL OR j.journal_type <> 'Opening')";
// Within a journal the highest id comes first.
constexpr std::string_view posted_transactions_sql =
    "SELECT id, journal_id, description, period_number, date, currency FROM transactions "
    "WHERE company_id = ?1 AND fiscal_year = ?2 AND is_posted = 1 ORDER BY journal_id, id DESC";
constexpr std::string_view posted_ids_sql =
    "SELECT id FROM transactions WHERE company_id = ?1 AND fiscal_year = ?2 AND is_posted = 1 ORDER BY id";
// The year is ?2 and the id range ?3 to ?4, although the range stands first in the text: the
// numbers and not the places decide which value goes where. BETWEEN includes both ends. A booking
// without lines yields no row here, unlike in export_stream_sql.
constexpr std::string_view export_lines_sql =
    "SELECT l.transaction_id, l.line_nr, l.account_id, l.doc_ref, l.effective_date, l.description, l.amount, "
    "l.debit_credit, l.relation_id, l.invoice_ref, l.base_amount, l.foreign_currency, l.foreign_amount "
    "FROM transaction_lines l "
    "JOIN transactions t ON t.company_id = l.company_id AND t.id = l.transaction_id "
    "WHERE l.company_id = ?1 AND l.transaction_id BETWEEN ?3 AND ?4 AND t.fiscal_year = ?2 AND t.is_posted = 1 "
    "ORDER BY l.transaction_id, l.line_nr";
// The inner join leaves out bookings whose journal row is missing; stray_bookings_sql finds
// exactly those. The order by journal is what allows the reader to build its groups in one pass.
constexpr std::string_view bookings_by_journal_sql =
    "SELECT t.journal_id, t.id FROM transactions t JOIN journals j ON j.company_id = t.company_id AND j.id = "
    "t.journal_id WHERE t.company_id = ?1 AND t.fiscal_year = ?2 AND t.is_posted = 1 ORDER BY t.journal_id, t.id DESC";
// Bookings along the primary key downwards, each with its lines along theirs: no sort. The first
// column is the booking's id and the seventh the line's number (NULL: no line), as read below.
constexpr std::string_view export_stream_sql =
    "SELECT t.id AS booking_id, t.description AS booking_description, t.period_number, t.date, t.currency, "
    "l.transaction_id, l.line_nr, l.account_id, l.doc_ref, l.effective_date, l.description, l.amount, "
    "l.debit_credit, l.relation_id, l.invoice_ref, l.base_amount, l.foreign_currency, l.foreign_amount "
    "FROM transactions t LEFT JOIN transaction_lines l "
    "ON l.company_id = t.company_id AND l.transaction_id = t.id WHERE t.company_id = ?1 AND t.journal_id = ?2 AND "
    "t.fiscal_year = ?3 AND t.is_posted = 1 AND t.id BETWEEN ?4 AND ?5 ORDER BY t.id DESC, l.line_nr";
// Both positions count from 0 in the select list of export_stream_sql: booking_id is the first
// column, and five booking columns plus l.transaction_id stand before l.line_nr. A column put in
// front of either moves it, and each_export_line would then test the wrong value.
constexpr std::size_t stream_booking_column = 0;
constexpr std::size_t stream_line_column = 6;
// EXISTS stops at the first matching line and gives 0 or 1, so an account with many lines costs no
// more than one with a few. Lines of unposted bookings do not make an account used.
constexpr std::string_view account_used_sql =
    "SELECT EXISTS (SELECT 1 FROM transaction_lines tl JOIN transactions t ON tl.company_id = t.company_id AND "
    "tl.transaction_id = t.id WHERE tl.company_id = ?1 AND tl.account_id = ?2 AND t.fiscal_year = ?3 AND "
    "t.is_posted = 1)";
// An aggregate without GROUP BY gives one row even for a company without bookings: NULL for both
// ids and a count of 0.
constexpr std::string_view range_sql =
    "SELECT MIN(id) AS min_id, MAX(id) AS max_id, COUNT(*) AS cnt FROM transactions WHERE company_id = ?1";
// A gap starts behind an id whose successor is missing and ends before the next id in use. With
// bookings 1, 2, 5, 6 and 9 the rows are 3 to 4 and 7 to 8. The highest id is left out, as nothing
// follows it, and numbers missing before the lowest id are not reported.
constexpr std::string_view gaps_sql =
    "SELECT (t.id + 1) AS gap_start, (SELECT MIN(n.id) FROM transactions n WHERE n.company_id = ?1 AND n.id > t.id) "
    "- 1 AS gap_end FROM transactions t WHERE t.company_id = ?1 AND t.id < (SELECT MAX(id) FROM transactions WHERE "
    "company_id = ?1) AND NOT EXISTS (SELECT 1 FROM transactions x WHERE x.company_id = ?1 AND x.id = t.id + 1) "
    "ORDER BY gap_start LIMIT ?2";
// COUNT(DISTINCT) counts bookings and not lines: a reference on three lines of one booking gives
// 1, and one used in two bookings of the same journal gives 2. TRIM only serves to skip blank
// references; the grouping uses the text as stored, so "A1" and "A1 " are two references.
constexpr std::string_view invoice_refs_sql =
    "SELECT t.journal_id AS journal_id, j.journal_type AS journal_type, l.invoice_ref AS invoice_ref, COUNT(DISTINCT "
    "l.transaction_id) AS tx_cnt FROM transaction_lines l JOIN transactions t ON t.company_id = l.company_id AND t.id "
    "= l.transaction_id JOIN journals j ON j.company_id = t.company_id AND j.id = t.journal_id WHERE l.company_id = "
    "?1 AND t.fiscal_year = ?2 AND l.invoice_ref IS NOT NULL AND TRIM(l.invoice_ref) <> '' AND j.journal_type IN "
    "('Sales', 'Purchase') GROUP BY t.journal_id, l.invoice_ref ORDER BY t.journal_id, l.invoice_ref";
// There is no ORDER BY, so when more accounts match than the limit allows, which ones come back is
// up to SQLite.
constexpr std::string_view account_hits_sql =
    "SELECT id, description AS label FROM ledger_accounts WHERE company_id = ?1 AND (search_like(id, ?2) OR "
    "search_like(description, ?2)) LIMIT ?3";
constexpr std::string_view transaction_hits_sql =
    "SELECT id, description, date, journal_id FROM transactions WHERE company_id = ?1 AND search_like(description, ?2) "
    "LIMIT ?3";
// DISTINCT works on the whole row. Two lines of a booking with the same description give one hit,
// and with different descriptions the booking appears twice, each time against the limit.
constexpr std::string_view line_hits_sql =
    "SELECT DISTINCT tl.transaction_id AS id, tl.description AS description, t.date AS date, t.journal_id AS "
    "journal_id FROM transaction_lines tl JOIN transactions t ON tl.company_id = t.company_id AND tl.transaction_id "
    "= t.id WHERE tl.company_id = ?1 AND (search_like(tl.description, ?2) OR "
    "search_like(tl.doc_ref, ?2)) LIMIT ?3";
// The reference is part of the DISTINCT, so a booking with two references for this relation takes
// two rows of the limit. Several lines with the same reference take one.
constexpr std::string_view relation_bookings_sql =
    "SELECT DISTINCT t.id AS id, t.date AS date, t.description AS description, t.journal_id AS journal_id, "
    "l.invoice_ref AS invoice_ref FROM transaction_lines l JOIN transactions t ON t.company_id = l.company_id AND "
    "t.id = l.transaction_id WHERE l.company_id = ?1 AND l.relation_id = ?2 ORDER BY t.date, t.id LIMIT ?3";
constexpr std::string_view stored_sides_sql =
    "SELECT debit_credit, amount FROM transaction_lines WHERE company_id = ?1";
// The counterpart of the inner joins on journals above: bookings whose journal_id has no row in
// the company's journals.
constexpr std::string_view stray_bookings_sql =
    "SELECT t.id, t.journal_id, t.date, t.description FROM transactions t WHERE t.company_id = ?1 AND NOT EXISTS "
    "(SELECT 1 FROM journals j WHERE j.company_id = t.company_id AND j.id = t.journal_id) ORDER BY t.id";
// The conditions on the booking stand in the ON and not in the WHERE, so a journal without a
// matching booking keeps a row, with a NULL period and a count of 0. COUNT(t.id) gives that 0
// where COUNT(*) would give 1. Period 0 and periods above 12 are not counted.
constexpr std::string_view journal_counts_sql =
    "SELECT j.id AS journal_id, j.description, j.journal_type, t.period_number, COUNT(t.id) AS tx_count "
    "FROM journals j LEFT JOIN transactions t ON t.company_id = j.company_id AND t.journal_id = j.id "
    "AND t.fiscal_year = ?2 AND t.is_posted = 1 AND t.period_number BETWEEN 1 AND 12 "
    "WHERE j.company_id = ?1 AND j.journal_type IN ('Bank','Purchase','Sales','Cash') "
    "GROUP BY j.id, t.period_number ORDER BY j.id, t.period_number";

}  // namespace

core::DomainResult<std::vector<Account>> accounts(sqlite::Pool& pool, std::string_view company_id,
                                                  std::optional<AccountType> type, std::int64_t limit) {
    // Declared outside the condition call because the key of the kept read needs the same text
    // further down.
    const std::optional<std::string> type_text =
        type ? std::optional<std::string>(std::string(formats::to_string(*type))) : std::nullopt;
    storage_sqlite::Conditions conditions;
    conditions.add("company_id = ?", company_id);
    conditions.add_if(type_text, "account_type = ?");
    const storage_sqlite::BoundStatement statement =
        storage_sqlite::bind_statement(accounts_head, conditions, " ORDER BY id LIMIT ?", {limit});
    // Without the kept reads the statement runs on the pool directly and no key is made. Both ways
    // run the same bound statement, so they answer alike.
    if (!kept_reads::in_use()) {
        auto rows = lift(storage_sqlite::query_rows(pool, statement));
        if (!rows) return std::unexpected(std::move(rows.error()));
        return lift(sql::read_rows<Account>(*rows));
    }
    // Takes the statement by reference, which lives until this function returns. It reads on the
    // connection it is given, not on one from the pool.
    const auto read = [&](sqlite::Connection& connection) -> core::DomainResult<std::vector<Account>> {
        auto rows = lift(storage_sqlite::query_rows(connection, statement));
        if (!rows) return std::unexpected(std::move(rows.error()));
        return lift(sql::read_rows<Account>(*rows));
    };
    // Adds up the heap and inline space of the vector and its strings, by capacity since that is
    // what stays occupied while the result is kept.
    const auto bytes_of = [](const std::vector<Account>& chart) {
        std::size_t bytes = sizeof(chart) + chart.capacity() * sizeof(Account);
        for (const Account& account : chart) {
            bytes += account.id.capacity() + account.description.capacity();
            if (account.category) bytes += account.category->capacity();
        }
        return bytes;
    };
    // The key names what changes the result besides the company, which is passed apart: the type,
    // with "*" for no type, and the limit. A new condition on the statement has to enter the key
    // too, or two different charts would share one kept result.
    std::string key = "accounts\x1f";
    key += type_text.value_or("*");
    key += '\x1f';
    key += std::to_string(limit);
    return kept_reads::kept_or_read<std::vector<Account>>(pool, company_id, key, read, bytes_of);
}

core::DomainResult<std::vector<JournalHead>> journals(sqlite::Pool& pool, std::string_view company_id) {
    return read<JournalHead>(pool, journals_sql, company_id);
}

core::DomainResult<std::vector<PeriodHead>> periods(sqlite::Pool& pool, std::string_view company_id,
                                                    std::int32_t fiscal_year) {
    return read<PeriodHead>(pool, periods_sql, company_id, fiscal_year);
}

// Hands out the raw rows with their column names, including the status that PeriodHead has no
// column for.
core::DomainResult<std::vector<sqlite::Row>> period_rows(sqlite::Pool& pool, std::string_view company_id) {
    return lift(pool.query(period_rows_sql, company_id));
}

// A year of twelve periods with three closed gives {3, 12}. A year without periods gives {0, 0},
// where the two numbers are equal although nothing has been closed.
core::DomainResult<PeriodCounts> period_counts(sqlite::Pool& pool, std::string_view company_id,
                                               std::int32_t fiscal_year) {
    auto closed = count(pool, closed_periods_sql, company_id, fiscal_year);
    if (!closed) return std::unexpected(std::move(closed.error()));
    auto all = count(pool, all_periods_sql, company_id, fiscal_year);
    if (!all) return std::unexpected(std::move(all.error()));
    return PeriodCounts{*closed, *all};
}

// Years come from the bookings and not from the fiscal periods, so a year that has periods but no
// booking is absent. The list ascends without duplicates.
core::DomainResult<std::vector<std::int32_t>> booked_years(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = read<YearRow>(pool, years_sql, company_id);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<std::int32_t> years;
    years.reserve(rows->size());
    for (const auto& row : *rows) years.push_back(row.fiscal_year);
    return years;
}

core::DomainResult<std::int64_t> transaction_count(sqlite::Pool& pool, std::string_view company_id,
                                                   std::int32_t fiscal_year) {
    return count(pool, year_count_sql, company_id, fiscal_year);
}

// Both days count. Bookings of an 'Opening' journal are left out by the statement.
core::DomainResult<std::int64_t> activity_count(sqlite::Pool& pool, std::string_view company_id, core::Date from,
                                                core::Date to) {
    return count(pool, activity_sql, company_id, from.to_string(), to.to_string());
}

core::DomainResult<std::vector<TransactionHead>> posted_transactions(sqlite::Pool& pool, std::string_view company_id,
                                                                     std::int32_t fiscal_year) {
    return read<TransactionHead>(pool, posted_transactions_sql, company_id, fiscal_year);
}

core::DomainResult<std::vector<ExportLine>> export_lines(sqlite::Pool& pool, std::string_view company_id,
                                                         std::int32_t fiscal_year, std::int64_t first_id,
                                                         std::int64_t last_id) {
    return read<ExportLine>(pool, export_lines_sql, company_id, fiscal_year, first_id, last_id);
}

// Reads on the caller's connection, so it sees the same state as the caller's other reads within
// one transaction. Journals ascend and the ids within each descend. A journal without posted
// bookings in the year has no entry.
core::DomainResult<std::vector<JournalBookings>> posted_bookings_by_journal(sqlite::Connection& connection,
                                                                            std::string_view company_id,
                                                                            std::int32_t fiscal_year) {
    std::vector<JournalBookings> out;
    // The row callback can only say go on or stop, so the reason for stopping is put here and
    // looked at after the loop.
    std::optional<core::DomainError> failure;
    sql::RowDecoder<JournalBookingRow> decode;
    auto read = connection.for_each_row(
        bookings_by_journal_sql,
        [&](const sqlite::Row& row) {
            auto booking = decode(row);
            if (!booking) {
                failure = storage_error(booking.error());
                return false;
            }
            // Comparing with the last group is enough because the rows come sorted by journal.
            // With rows (A, 9), (A, 4), (B, 7) the result is A with 9 and 4, then B with 7.
            if (out.empty() || out.back().journal_id != booking->journal_id) {
                out.push_back({std::move(booking->journal_id), {}});
            }
            out.back().ids.push_back(booking->id);
            return true;
        },
        company_id, fiscal_year);
    if (!read) return std::unexpected(storage_error(read.error()));
    if (failure) return std::unexpected(std::move(*failure));
    return out;
}

// Calls each once per line, in descending booking order and ascending line order, and once with a
// null line for a booking that has none. Both arguments are valid only during the call: the line
// is a local of the row, and the booking is overwritten when the next one starts. The line is not
// const, so the callee may move its texts out.
core::DomainResult<void> each_export_line(
    sqlite::Connection& connection, std::string_view company_id, std::int32_t fiscal_year, std::string_view journal_id,
    std::int64_t first_id, std::int64_t last_id,
    const std::function<core::DomainResult<void>(const ExportBooking&, ExportLine*)>& each) {
    std::optional<core::DomainError> failure;
    sql::RowDecoder<ExportBooking> decode_booking;
    sql::RowDecoder<ExportLine> decode_line;
    std::optional<ExportBooking> booking;
    auto read = connection.for_each_row(
        export_stream_sql,
        [&](const sqlite::Row& row) {
            // A booking's columns are read once, at its first line.
            const auto* id = std::get_if<std::int64_t>(&row.at(stream_booking_column));
            // The rows of one booking are adjacent through the ORDER BY, so a changed id marks a
            // new booking. An id that is not an integer also goes to the decoder, so that its
            // error is reported and the row is not taken for the booking before it.
            if (booking == std::nullopt || id == nullptr || *id != booking->id) {
                auto read_booking = decode_booking(row);
                if (!read_booking) {
                    failure = storage_error(read_booking.error());
                    return false;
                }
                booking = std::move(*read_booking);
            }
            core::DomainResult<void> taken;
            // The LEFT JOIN fills the line columns with NULL for a booking without lines. This has
            // to be seen before decode_line, which would otherwise be handed a line of NULLs.
            if (std::holds_alternative<std::nullptr_t>(row.at(stream_line_column))) {
                taken = each(*booking, nullptr);
            } else {
                auto line = decode_line(row);
                if (!line) {
                    failure = storage_error(line.error());
                    return false;
                }
                taken = each(*booking, &*line);
            }
            // An error from the callee ends the stream at once and becomes the result of the whole
            // read; rows already handed over are not taken back.
            if (!taken) {
                failure = std::move(taken.error());
                return false;
            }
            return true;
        },
        company_id, journal_id, fiscal_year, first_id, last_id);
    if (!read) return std::unexpected(storage_error(read.error()));
    // Looked at after the error of the read itself, since a stop asked for by the callback is told
    // only through failure.
    if (failure) return std::unexpected(std::move(*failure));
    return {};
}

core::DomainResult<std::vector<std::int64_t>> posted_transaction_ids(sqlite::Pool& pool, std::string_view company_id,
                                                                     std::int32_t fiscal_year) {
    auto rows = read<IdRow>(pool, posted_ids_sql, company_id, fiscal_year);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<std::int64_t> ids;
    ids.reserve(rows->size());
    for (const auto& row : *rows) ids.push_back(row.id);
    return ids;
}

// Tells whether the account has at least one posted line in that year; the count is 0 or 1 from
// the EXISTS.
core::DomainResult<bool> account_has_lines(sqlite::Pool& pool, std::string_view company_id, std::string_view account_id,
                                           std::int32_t fiscal_year) {
    auto found = count(pool, account_used_sql, company_id, account_id, fiscal_year);
    if (!found) return std::unexpected(std::move(found.error()));
    return *found != 0;
}

// The aggregate brings one row, so the default IdRange is only a fallback for an empty result.
core::DomainResult<IdRange> transaction_id_range(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = read<IdRange>(pool, range_sql, company_id);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->empty()) return IdRange{};
    return rows->front();
}

// Counts the bookings of this database, over all companies, that the other file does not have
// under the same company and id. It compares the keys only: a booking present in both with
// different contents does not count, nor does one found only in the other file. An attached
// database belongs to one connection, so the three statements have to run on the same lease.
core::DomainResult<std::int64_t> bookings_missing_from(sqlite::Pool& pool, const std::filesystem::path& other) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
    // The path travels as a bound value: no part of it is read as SQL.
    if (auto attached = (*connection)->execute("ATTACH DATABASE ?1 AS other_books", other.string()); !attached) {
        return std::unexpected(storage_sqlite::support::storage_error(attached.error()));
    }
    // The result is kept and not tested yet: returning here on an error would skip the DETACH and
    // leave other_books attached to a pooled connection.
    auto counted =
        (*connection)
            ->query_optional(
                "SELECT COUNT(*) FROM main.transactions t WHERE NOT EXISTS (SELECT 1 FROM other_books.transactions o "
                "WHERE o.company_id = t.company_id AND o.id = t.id)");
    // Detached before the connection goes back to the pool, so the next lease can attach again.
    auto detached = (*connection)->execute("DETACH DATABASE other_books");
    // The count's error goes first, as it tells more about what went wrong than a failing detach
    // that follows it.
    if (!counted) return std::unexpected(storage_sqlite::support::storage_error(counted.error()));
    if (!detached) return std::unexpected(storage_sqlite::support::storage_error(detached.error()));
    if (!*counted) return std::int64_t{0};
    return (*counted)->get_at<std::int64_t>(0).value_or(0);
}

// The limit holds the number of gaps and not of missing ids; one gap can span many numbers. They
// come lowest first.
core::DomainResult<std::vector<IdGap>> transaction_id_gaps(sqlite::Pool& pool, std::string_view company_id,
                                                           std::int64_t limit) {
    return read<IdGap>(pool, gaps_sql, company_id, limit);
}

core::DomainResult<std::vector<InvoiceRefCount>> invoice_ref_counts(sqlite::Pool& pool, std::string_view company_id,
                                                                    std::int32_t fiscal_year) {
    return read<InvoiceRefCount>(pool, invoice_refs_sql, company_id, static_cast<std::int64_t>(fiscal_year));
}

// The pattern goes to search_like as given, without wildcards being added here, so the caller
// decides how it matches.
core::DomainResult<std::vector<AccountHit>> search_accounts(sqlite::Pool& pool, std::string_view company_id,
                                                            std::string_view pattern, std::int64_t limit) {
    return read<AccountHit>(pool, account_hits_sql, company_id, pattern, limit);
}

core::DomainResult<std::vector<BookingHit>> search_transactions(sqlite::Pool& pool, std::string_view company_id,
                                                                std::string_view pattern, std::int64_t limit) {
    return read<BookingHit>(pool, transaction_hits_sql, company_id, pattern, limit);
}

core::DomainResult<std::vector<BookingHit>> search_lines(sqlite::Pool& pool, std::string_view company_id,
                                                         std::string_view pattern, std::int64_t limit) {
    return read<BookingHit>(pool, line_hits_sql, company_id, pattern, limit);
}

// Oldest first, so when the limit cuts the list it is the latest bookings that fall away.
core::DomainResult<std::vector<BookingHit>> relation_bookings(sqlite::Pool& pool, std::string_view company_id,
                                                              std::string_view relation_id, std::int64_t limit) {
    return read<BookingHit>(pool, relation_bookings_sql, company_id, relation_id, limit);
}

core::DomainResult<std::vector<JournalPeriodCount>> journal_period_counts(sqlite::Pool& pool,
                                                                          std::string_view company_id,
                                                                          std::int32_t fiscal_year) {
    return read<JournalPeriodCount>(pool, journal_counts_sql, company_id, fiscal_year);
}

// Gives side and amount as stored, without parsing, so that a caller can also see values the
// normal readers would turn down. It covers the lines of the whole company, whatever their year or
// posting.
core::DomainResult<std::vector<StoredSide>> stored_sides(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = lift(pool.query(stored_sides_sql, company_id));
    if (!rows) return std::unexpected(std::move(rows.error()));
    // A NULL and a value that does not read as text both become nullopt, so one odd line does not
    // end the read.
    const auto text_at = [](const sqlite::Row& row, std::size_t index) -> std::optional<std::string> {
        auto value = row.get_at<std::optional<std::string>>(index);
        if (!value) return std::nullopt;
        return std::move(*value);
    };
    std::vector<StoredSide> sides;
    sides.reserve(rows->size());
    for (const auto& row : *rows) sides.push_back(StoredSide{text_at(row, 0), text_at(row, 1)});
    return sides;
}

core::DomainResult<std::vector<StrayBooking>> stray_bookings(sqlite::Pool& pool, std::string_view company_id) {
    return read<StrayBooking>(pool, stray_bookings_sql, company_id);
}

}  // namespace ledger::reads

namespace ledger::reads {

// The result can be shorter than ids: an id without a booking in this company is simply absent,
// and the order is by id and not that of the request. An id repeated within a chunk gives one
// head, while one repeated in different chunks gives a head for each.
core::DomainResult<std::vector<BookingHead>> booking_heads(sqlite::Pool& pool, std::string_view company_id,
                                                           std::span<const std::int64_t> ids) {
    // Chunks keep each statement well under SQLite's bound-parameter limit.
    constexpr std::size_t chunk = 500;
    std::vector<BookingHead> heads;
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    // With 1200 ids this runs three times, for 500, 500 and 200. An empty span runs no statement
    // and gives an empty list.
    for (std::size_t first = 0; first < ids.size(); first += chunk) {
        const std::size_t count = std::min(chunk, ids.size() - first);
        std::string sql =
            "SELECT id, date, journal_id, description, is_private FROM transactions WHERE company_id = ?1 AND id IN (";
        std::vector<sqlite::Value> params;
        params.reserve(count + 1);
        params.emplace_back(std::string(company_id));
        // The company holds ?1, so the ids start at ?2: for three ids the text becomes ?2,?3,?4.
        // The params are added in the same order, which keeps number and value together.
        for (std::size_t i = 0; i < count; ++i) {
            sql += (i == 0 ? "?" : ",?") + std::to_string(i + 2);
            params.emplace_back(ids[first + i]);
        }
        sql += ") ORDER BY id";
        auto rows = lift((*connection)->query_values(sql, params));
        if (!rows) return std::unexpected(std::move(rows.error()));
        for (const auto& row : *rows) {
            BookingHead head;
            // Only the id is required. The other columns fall back to an empty text or to false
            // when they are NULL or cannot be read, so such a booking still gets its head.
            auto id = lift(row.get<std::int64_t>("id"));
            if (!id) return std::unexpected(std::move(id.error()));
            head.id = *id;
            head.date = row.get<std::string>("date").value_or("");
            head.journal_id = row.get<std::string>("journal_id").value_or("");
            head.description = row.get<std::string>("description").value_or("");
            head.is_private = row.get<std::int64_t>("is_private").value_or(0) != 0;
            heads.push_back(std::move(head));
        }
    }
    // Each statement sorts only its own chunk. Ids 700 and up in the first chunk and 1 and up in
    // the second would otherwise leave the joined list out of order.
    std::sort(heads.begin(), heads.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return heads;
}

}  // namespace ledger::reads

namespace ledger::reads {

// Strictly later than the given moment, compared with created_at as text, so the caller's value
// has to be written in the stored format. The inner join also leaves out bookings without a
// journal row.
core::DomainResult<std::int64_t> bookings_created_after_outside_bank(sqlite::Pool& pool, std::string_view company_id,
                                                                     std::string_view after) {
    return count(pool,
                 "SELECT COUNT(*) FROM transactions t JOIN journals j ON j.company_id = t.company_id AND "
                 "j.id = t.journal_id WHERE t.company_id = ?1 AND t.created_at > ?2 AND j.journal_type <> 'Bank'",
                 company_id, after);
}

}  // namespace ledger::reads

namespace ledger::reads {

// The bookings lead in the order of their key and each one's lines follow by theirs, so both
// tables are walked in order and a booking is read once, not once per line. Led by the
// bookings in date order, every line was fetched from anywhere in the table; led by the lines,
// every line looked its booking up again. The year is tested per booking (the unary +) so
// that no index on the year takes the lead and leaves the key order to a sort. A booking's
// lines still come in line order, which is all the readers rely on. Each line's account is
// found by the accounts' own key; a line whose account is missing keeps empty account columns.
extern const std::string_view review_lines_sql =
    "SELECT tl.transaction_id, tl.account_id, tl.relation_id, tl.invoice_ref, tl.amount, tl.base_amount, t.date, "
    "t.description, t.journal_id, t.fiscal_year, t.period_number, la.account_type, la.description, tl.debit_credit "
    "FROM transactions t "
    "CROSS JOIN transaction_lines tl ON tl.company_id = t.company_id AND tl.transaction_id = t.id LEFT JOIN "
    "ledger_accounts la ON la.company_id = tl.company_id AND la.id = tl.account_id WHERE t.company_id = ?1 AND "
    "+t.fiscal_year >= ?2 "
    "AND t.reverses_id IS NULL AND t.id NOT IN (SELECT reverses_id FROM transactions WHERE company_id = ?1 AND "
    "reverses_id IS NOT NULL) ORDER BY t.id, tl.line_nr";

// Streams one line at a time to take, in the order of booking and line number, from from_year
// onwards. Reversals and the bookings they reverse are left out, unposted bookings are not. The
// reference is to one object that is filled again for each row: take may move from it but must not
// keep its address.
core::DomainResult<void> for_each_review_line(sqlite::Pool& pool, std::string_view company_id, std::int64_t from_year,
                                              const std::function<void(ReviewLine& line)>& take) {
    // The rows are read as they come, by position in the select list: collected first and looked
    // up by name, the lines were held twice and every column searched for.
    enum Column : std::size_t {
        // The order must follow the select list of review_lines_sql exactly, counting from 0. Two
        // descriptions are selected, the booking's at 7 and the account's at 12, which a look-up
        // by name could not tell apart.
        transaction_id,
        account_id,
        relation_id,
        invoice_ref,
        amount,
        base_amount,
        date,
        description,
        journal_id,
        fiscal_year,
        period_number,
        account_type,
        account_description,
        debit_credit
    };
    // Read as optional first: a NULL read as text fails with a formatted error text, and most
    // lines have several NULL columns.
    const auto optional_text = [](const sqlite::Row& row, Column column) -> std::optional<std::string> {
        auto value = row.get_at<std::optional<std::string>>(column);
        return value ? std::move(*value) : std::nullopt;
    };
    const auto text = [&](const sqlite::Row& row, Column column) { return optional_text(row, column).value_or(""); };
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    // Declared after the connection, so it is destroyed before the connection goes back to the
    // pool, also on the early returns below.
    auto snapshot = lift(sqlite::Transaction::begin(**connection));
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    std::optional<sqlite::Error> unread;
    ReviewLine line;
    const auto each = [&](const sqlite::Row& row) {
        // Starts afresh for each row, since take may have moved the texts out and left the old
        // object in an unknown state.
        line = ReviewLine{};
        auto id = row.get_at<std::int64_t>(transaction_id);
        if (!id) {
            unread = std::move(id.error());
            return false;
        }
        line.transaction_id = *id;
        line.account_id = text(row, account_id);
        line.relation_id = optional_text(row, relation_id);
        line.invoice_ref = optional_text(row, invoice_ref);
        // The counted amount comes from the base amount and the amount together. A failure stops
        // the whole read, because leaving out one line would give sums that look complete and are
        // not.
        auto counted = counted_line(row.at(base_amount), row.at(amount));
        if (!counted) {
            unread = sqlite::Error::other(std::move(counted.error()));
            return false;
        }
        line.amount = *counted;
        // A side that does not parse is taken as Debit and does not end the read, unlike an
        // amount.
        line.side = formats::parse_debit_credit(text(row, debit_credit)).value_or(DebitCredit::Debit);
        line.date = text(row, date);
        line.description = text(row, description);
        line.journal_id = text(row, journal_id);
        // The first value_or covers a value that is not an integer, the second a NULL; both end as
        // 0.
        line.fiscal_year = row.get_at<std::optional<std::int64_t>>(fiscal_year).value_or(std::nullopt).value_or(0);
        line.period_number = row.get_at<std::optional<std::int64_t>>(period_number).value_or(std::nullopt).value_or(0);
        line.account_type = optional_text(row, account_type);
        line.account_description = optional_text(row, account_description);
        take(line);
        return true;
    };
    // The NOT IN list in the statement excludes NULLs on purpose: with a single NULL among its
    // values SQL would find the test true for no booking at all, and no line would come out.
    auto streamed = lift((*connection)->for_each_row(review_lines_sql, each, company_id, from_year));
    if (!streamed) return std::unexpected(std::move(streamed.error()));
    // Stopping from the callback is told through unread, so it has to be looked at even when the
    // stream itself reports success. Lines handed to take before that point have already been used
    // by the caller.
    if (unread) return std::unexpected(storage_sqlite::support::storage_error(*unread));
    return {};
}

// Counts the stored lines of the company without looking at their bookings, so it can be higher
// than the number for_each_review_line delivers: reversed bookings and older years are included.
core::DomainResult<std::int64_t> line_count(sqlite::Pool& pool, std::string_view company_id) {
    return count(pool, "SELECT COUNT(*) FROM transaction_lines WHERE company_id = ?1", company_id);
}

// The collected form of the stream, for readers that need the lines together. Moving out of the
// callback's line is allowed because it is reset before the next row. On an error the lines
// gathered so far are dropped.
core::DomainResult<std::vector<ReviewLine>> review_lines(sqlite::Pool& pool, std::string_view company_id,
                                                         std::int64_t from_year) {
    std::vector<ReviewLine> lines;
    auto read =
        for_each_review_line(pool, company_id, from_year, [&](ReviewLine& line) { lines.push_back(std::move(line)); });
    if (!read) return std::unexpected(std::move(read.error()));
    return lines;
}

}  // namespace ledger::reads
