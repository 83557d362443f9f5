/*
 * Reads and writes journals, transactions and their lines in SQLite. Most single statements run
 * directly on the pool; work that spans several statements keeps to one connection. A new booking
 * first steps the company's counter, then inserts the header under the drawn number, then the
 * lines that refer to it. That counter row in `sequences` is state the writers share: the `_on`
 * functions step it inside the caller's transaction, while create_transaction and create_reversal
 * commit the number before they open their own. Each method stops at its first error and returns
 * it as a DomainError.
 */
#include "modules/journal/store.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>
#include <variant>

#include "modules/ledger/public/records.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace storage_sqlite {

namespace {

using core::DomainError;
using core::DomainResult;
using support::count_value;
using support::lift;
using support::storage_error;

constexpr std::string_view get_journal_sql = "SELECT * FROM journals WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view list_journals_sql = "SELECT * FROM journals WHERE company_id = ?1 ORDER BY id";
constexpr std::string_view create_journal_sql =
    "INSERT INTO journals (company_id, id, description, journal_type) VALUES (?1, ?2, ?3, ?4)";
// The parameters are numbered as in create_journal_sql (company, id, description, type), so both
// methods bind the same argument list although the key stands last in this text.
constexpr std::string_view update_journal_sql =
    "UPDATE journals SET description = ?3, journal_type = ?4 WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view count_journal_use =
    "SELECT COUNT(*) FROM transactions WHERE company_id = ?1 AND journal_id = ?2";
constexpr std::string_view delete_journal_sql = "DELETE FROM journals WHERE company_id = ?1 AND id = ?2";

constexpr std::string_view get_transaction_sql = "SELECT * FROM transactions WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view get_lines =
    "SELECT * FROM transaction_lines WHERE company_id = ?1 AND transaction_id = ?2 ORDER BY line_nr";
// Each optional filter takes two parameters, an on/off flag and a value. With flag 0 the OR is
// already true and the value has no effect; with flag 1 the comparison decides. Filtering on
// fiscal year 2024 alone binds ?4 = 1 and ?5 = 2024, with ?2, ?6, ?8, ?10, ?12 and ?14 at 0. The
// text is therefore the same for every combination of filters. The numbering must match the
// binding order in list_transactions.
constexpr std::string_view list_where =
    "t.company_id = ?1 AND (?2 = 0 OR t.journal_id = ?3) AND (?4 = 0 OR t.fiscal_year = ?5) AND "
    "(?6 = 0 OR t.period_number = ?7) AND (?8 = 0 OR t.description LIKE ?9) AND "
    "(?10 = 0 OR t.date >= ?11) AND (?12 = 0 OR t.date <= ?13) AND (?14 = 0 OR t.is_posted = 1)";
// Pairs the name a request gives in sort_by with the column written into ORDER BY. A column cannot
// be bound as a parameter, so the SQL text is built from these fixed entries.
constexpr std::array<SortColumn, 3> transaction_sort{{
    {"description", "t.description"},
    {"journal_id", "t.journal_id"},
    {"date", "t.date"},
}};

// insert_transaction_head repeats this column list for the batch path. A new column has to go into
// both texts, into transaction_columns and into each place that binds the values:
// create_transaction, create_reversal, insert_transaction_on and insert_transactions_on.
constexpr std::string_view insert_transaction =
    "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
    "date, currency, exchange_rate, reverses_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// insert_lines binds these twelve values; insert_line_head lists the same columns in the same
// order for insert_transactions_on.
constexpr std::string_view insert_line =
    "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, doc_ref, "
    "effective_date, description, amount, debit_credit, relation_id, invoice_ref, base_amount) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
// is_posted and reverses_id are not in the SET list, so an update leaves both as stored. SQLite's
// datetime('now') gives updated_at in UTC.
constexpr std::string_view update_transaction_sql =
    "UPDATE transactions SET journal_id = ?3, description = ?4, period_number = ?5, fiscal_year = ?6, "
    "date = ?7, currency = ?8, exchange_rate = ?9, updated_at = datetime('now') "
    "WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view delete_lines = "DELETE FROM transaction_lines WHERE company_id = ?1 AND transaction_id = ?2";
constexpr std::string_view delete_transaction_sql = "DELETE FROM transactions WHERE company_id = ?1 AND id = ?2";
// One statement steps the counter by ?3 and reads its new value, so no other writer can come in
// between: the numbers value - ?3 + 1 ... value are the caller's, as if drawn one at a time.
constexpr std::string_view counter_step =
    "INSERT INTO sequences (company_id, name, value) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(company_id, name) DO UPDATE SET value = value + ?3 RETURNING value";

// Loads the lines of one transaction in line_nr order; the first bad row fails the whole list.
DomainResult<std::vector<TransactionLine>> load_lines(sqlite::Connection& connection, std::string_view company_id,
                                                      std::int64_t id) {
    auto rows = lift(connection.query(get_lines, company_id, id));
    if (!rows) return std::unexpected(rows.error());
    return lift(sql::read_rows<TransactionLine>(*rows));
}

// Writes every line of `transaction` under `number`, in list order, on the open transaction.
DomainResult<void> insert_lines(sqlite::Connection& connection, const Transaction& transaction, std::int64_t number) {
    // Lines are stored under `number`, not transaction.id, because a new booking's own id is
    // ignored. line_nr is written as given, without renumbering. A failure part way leaves the
    // earlier lines written on the open transaction, so the caller has to roll back.
    for (const auto& line : transaction.lines) {
        auto inserted =
            connection.execute(insert_line, transaction.company_id, number, line.line_nr, line.account_id, line.doc_ref,
                               line.effective_date, line.description, line.amount, to_string(line.debit_credit),
                               line.relation_id, line.invoice_ref, line.base_amount);
        if (!inserted) return std::unexpected(storage_error(inserted.error()));
    }
    return {};
}

// The view points into transaction.currency or at a literal, so it must not outlive the
// transaction. Only an absent currency becomes EUR; one that is present is stored as it stands,
// even when empty.
std::string_view stored_currency(const Transaction& transaction) {
    return transaction.currency ? std::string_view(*transaction.currency) : std::string_view("EUR");
}

constexpr std::string_view insert_transaction_head =
    "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
    "date, currency, exchange_rate, reverses_id) VALUES ";
constexpr std::string_view insert_line_head =
    "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, doc_ref, "
    "effective_date, description, amount, debit_credit, relation_id, invoice_ref, base_amount) VALUES ";
// Both counts must equal the number of columns in the heads above and the number of values
// insert_transactions_on appends per row. insert_rows cuts the flat value list by them, so a wrong
// count would shift values into neighbouring columns.
constexpr std::size_t transaction_columns = 10;
constexpr std::size_t line_columns = 12;
// Rows per multi-row statement, largest first. Every statement inside a caller's transaction
// keeps a statement journal of the pages it changes (the company-check triggers may abort it),
// so rows written together share those page copies. Only these sizes are written, so a
// connection caches at most this many texts per table. Larger statements measured no faster
// and make larger cached programs.
constexpr std::array<std::size_t, 4> rows_per_statement{512, 64, 8, 1};

// "<head>(?,…),(?,…)…" for `rows` rows of `columns` parameters each.
std::string multi_row_sql(std::string_view head, std::size_t columns, std::size_t rows) {
    // The first `?` is already in the text, so the loop adds columns - 1 more: 3 columns and 2
    // rows give `(?,?,?),(?,?,?)` after the head. Both counts must be at least 1, since zero rows
    // would leave a bare head that is no complete statement.
    std::string row = "(?";
    for (std::size_t c = 1; c < columns; ++c) row += ",?";
    row += ')';
    std::string sql(head);
    sql.reserve(head.size() + rows * (row.size() + 1));
    for (std::size_t r = 0; r < rows; ++r) {
        if (r > 0) sql += ',';
        sql += row;
    }
    return sql;
}

// Steps the company's booking counter by `count` (on a pool or a connection) and returns its new
// value, the last of the numbers drawn.
template <class Database>
DomainResult<std::int64_t> step_counter(Database& database, std::string_view company_id, std::int64_t count) {
    // A company's first draw finds no counter row, so the INSERT branch stores `count` itself: a
    // count of 3 returns 3 and hands out 1 to 3. Later draws add to the stored value, so 40
    // becomes 43 and hands out 41 to 43. On a pool the step commits by itself; on a connection it
    // belongs to the transaction open there.
    auto row = lift(database.query_optional(counter_step, company_id, journal::transaction_counter, count));
    if (!row) return std::unexpected(row.error());
    // Both branches of the upsert return a row, so a missing one is reported as an error instead
    // of being taken for a number.
    if (!*row) return std::unexpected(DomainError::storage("counter step returned no value"));
    return lift(sql::read_value<std::int64_t>(**row));
}

// Turns an optional field into a value for the batch insert: absent becomes a null value, text is
// copied, integers widen to 64 bits, and other types are written through their own to_string. `if
// constexpr` is needed because strings and integers have no to_string member, and only the chosen
// branch is compiled for a given type.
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

// Runs `head` with the collected rows (`columns` values each), in order, in statements of the
// sizes above: as many of the largest as fit, then of the next size down, and so on.
DomainResult<void> insert_rows(sqlite::Connection& connection, std::string_view head, std::size_t columns,
                               const std::vector<sqlite::Value>& values) {
    // `values` must hold whole rows, as the division drops a remainder. 600 rows go out as one
    // statement of 512, one of 64 and three of 8; 75 rows as one of 64, one of 8 and three single
    // ones. An empty list runs no statement.
    const std::size_t rows = values.size() / columns;
    std::size_t first = 0;
    for (const std::size_t size : rows_per_statement) {
        // Leaves before the SQL text is built for a size that does not fit.
        if (rows - first < size) continue;
        const std::string sql = multi_row_sql(head, columns, size);
        // The sizes end with 1, so no row is left over after the last pass. Dropping that entry
        // would silently lose the remainder.
        for (; rows - first >= size; first += size) {
            // The span looks into `values` without copying. The widest statement binds 512 * 12 =
            // 6144 line values, which has to stay within SQLite's limit on bound parameters.
            const std::span<const sqlite::Value> params(values.data() + first * columns, size * columns);
            auto inserted = connection.execute_values(sql, params);
            // Statements that ran before the failing one stay written until the caller's
            // transaction is rolled back.
            if (!inserted) return std::unexpected(storage_error(inserted.error()));
        }
    }
    return {};
}

}  // namespace

namespace journal {

DomainResult<Journal> row_to_journal(const sqlite::Row& row) { return lift(sql::read_row<Journal>(row)); }

DomainResult<Transaction> row_to_transaction(const sqlite::Row& row) { return lift(sql::read_row<Transaction>(row)); }

DomainResult<TransactionLine> row_to_line(const sqlite::Row& row) { return lift(sql::read_row<TransactionLine>(row)); }

}  // namespace journal

// ---- JournalRepository ----

DomainResult<std::optional<Journal>> JournalRepository::get_journal(std::string_view company_id,
                                                                    std::string_view id) const {
    // The result says whether the query ran, the optional inside it whether a row matched. Only
    // the first is an error here; an absent row goes on to read_optional_row.
    auto row = lift(pool_->query_optional(get_journal_sql, company_id, id));
    if (!row) return std::unexpected(row.error());
    return lift(sql::read_optional_row<Journal>(*row));
}

DomainResult<std::vector<Journal>> JournalRepository::list_journals(std::string_view company_id) const {
    auto rows = lift(pool_->query(list_journals_sql, company_id));
    if (!rows) return std::unexpected(rows.error());
    return lift(sql::read_rows<Journal>(*rows));
}

DomainResult<void> JournalRepository::create_journal(const Journal& journal) const {
    auto done = lift(pool_->execute(create_journal_sql, journal.company_id, journal.id, journal.description,
                                    to_string(journal.journal_type)));
    if (!done) return std::unexpected(done.error());
    return {};
}

DomainResult<void> JournalRepository::update_journal(const Journal& journal) const {
    auto done = lift(pool_->execute(update_journal_sql, journal.company_id, journal.id, journal.description,
                                    to_string(journal.journal_type)));
    if (!done) return std::unexpected(done.error());
    return {};
}

DomainResult<void> JournalRepository::delete_journal(std::string_view company_id, std::string_view id) const {
    // The braces pass the counting statement, the deleting statement and the two pieces of wording
    // for the refusal. Both statements take the company as ?1 and the journal id as ?2.
    return support::delete_unreferenced(
        *pool_, {count_journal_use, delete_journal_sql, "journal", "transactions exist"}, company_id, id);
}

DomainResult<std::optional<Transaction>> JournalRepository::get_transaction(std::string_view company_id,
                                                                            std::int64_t id) const {
    // Header and lines are read over this one connection, so the call never waits for a second one
    // while holding the first.
    auto connection = lift(pool_->acquire());
    if (!connection) return std::unexpected(connection.error());
    auto row = lift((*connection)->query_optional(get_transaction_sql, company_id, id));
    if (!row) return std::unexpected(row.error());
    // A missing transaction is a success with an empty optional, returned before its lines are
    // queried.
    if (!*row) return std::optional<Transaction>{};
    auto transaction = lift(sql::read_row<Transaction>(**row));
    if (!transaction) return std::unexpected(transaction.error());
    auto lines = load_lines(**connection, company_id, id);
    if (!lines) return std::unexpected(lines.error());
    transaction->lines = std::move(*lines);
    return std::optional<Transaction>{std::move(*transaction)};
}

DomainResult<PaginatedResult<Transaction>> JournalRepository::list_transactions(std::string_view company_id,
                                                                                const TransactionFilter& filter,
                                                                                const PaginationParams& params) const {
    const auto flag = [](bool given) { return static_cast<std::int32_t>(given ? 1 : 0); };
    // The fallbacks for absent filters here and below only fill parameter slots; the flag bound
    // beside each one switches its condition off.
    const std::string journal_id = filter.journal_id.value_or(std::string());
    const std::int32_t year = filter.fiscal_year.value_or(0);
    const std::int32_t period = filter.period_number ? static_cast<std::int32_t>(*filter.period_number) : 0;
    // A search for `rent` becomes `%rent%`. A search that is present but empty becomes `%%`, which
    // matches any description that is not NULL.
    const std::string pattern = filter.search ? "%" + *filter.search + "%" : std::string();
    // Both dates are bound as text, so the range conditions in list_where rely on a text form that
    // sorts in the same order as the dates.
    const std::string date_from = filter.date_from ? filter.date_from->to_string() : std::string();
    const std::string date_to = filter.date_to ? filter.date_to->to_string() : std::string();

    const std::string where(list_where);
    // The count and the page are built from the same WHERE text, so the total refers to the same
    // filter as the rows, without the page limit.
    const std::string count_sql = "SELECT COUNT(*) FROM transactions t WHERE " + where;
    const auto column = sort_column(params.sort_by, transaction_sort, "t.id");
    const auto direction = sort_direction(params.sort_dir, SortDirection::Descending, "asc");
    const std::string page_sql = "SELECT t.* FROM transactions t WHERE " + where + " ORDER BY " + std::string(column) +
                                 " " + std::string(to_sql(direction)) + " LIMIT ?15 OFFSET ?16";

    auto connection = lift(pool_->acquire());
    if (!connection) return std::unexpected(connection.error());
    auto& conn = **connection;

    // Binds ?1 to ?14 in the order list_where numbers them. The page query below starts with the
    // same fourteen values, so a new filter has to be added to both lists.
    auto count_row =
        lift(conn.query_optional(count_sql, company_id, flag(filter.journal_id.has_value()), journal_id,
                                 flag(filter.fiscal_year.has_value()), year, flag(filter.period_number.has_value()),
                                 period, flag(filter.search.has_value()), pattern, flag(filter.date_from.has_value()),
                                 date_from, flag(filter.date_to.has_value()), date_to, flag(filter.posted_only)));
    if (!count_row) return std::unexpected(count_row.error());
    auto total = count_value(*count_row);
    if (!total) return std::unexpected(total.error());

    // The page size and the offset follow the shared values as ?15 and ?16.
    auto rows = lift(conn.query(page_sql, company_id, flag(filter.journal_id.has_value()), journal_id,
                                flag(filter.fiscal_year.has_value()), year, flag(filter.period_number.has_value()),
                                period, flag(filter.search.has_value()), pattern, flag(filter.date_from.has_value()),
                                date_from, flag(filter.date_to.has_value()), date_to, flag(filter.posted_only),
                                static_cast<std::int64_t>(params.per_page), page_offset(params)));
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
        // This runs one query per transaction: a page of 50 costs 50 line queries besides the
        // count and the page itself, all on `conn`. One failing line list fails the whole page.
        auto lines = load_lines(conn, company_id, transaction.id);
        if (!lines) return std::unexpected(lines.error());
        transaction.lines = std::move(*lines);
    }
    return result;
}

// ---- TransactionStore ----

DomainResult<std::int64_t> TransactionStore::next_sequence(std::string_view company_id) const {
    return step_counter(*pool_, company_id, 1);
}

DomainResult<std::int64_t> TransactionStore::insert_transaction_on(sqlite::Connection& connection,
                                                                   const Transaction& transaction) {
    // The step must run on `connection`, not on a pool: SQLite admits one writer at a time, so
    // another connection would have to wait for the write lock the caller already holds. A
    // rollback also takes the number back, so no gap remains.
    auto number = step_counter(connection, transaction.company_id, 1);
    if (!number) return std::unexpected(number.error());
    auto inserted = lift(connection.execute(
        insert_transaction, transaction.company_id, *number, transaction.journal_id, transaction.description,
        static_cast<std::int32_t>(transaction.period_number), transaction.fiscal_year, transaction.date,
        stored_currency(transaction), transaction.exchange_rate, transaction.reverses_id));
    if (!inserted) return std::unexpected(inserted.error());
    auto lines = insert_lines(connection, transaction, *number);
    if (!lines) return std::unexpected(lines.error());
    return *number;
}

DomainResult<std::int64_t> TransactionStore::insert_transactions_on(sqlite::Connection& connection,
                                                                    std::span<const Transaction> transactions) {
    // This has to come before front(), which is undefined on an empty span. No number is drawn for
    // an empty batch.
    if (transactions.empty()) return std::int64_t{0};
    const std::string& company_id = transactions.front().company_id;
    // The whole batch is checked before the counter moves, so a mixed one draws no numbers and
    // writes nothing. The later steps rely on it, as they use the first booking's company_id for
    // every row.
    for (const auto& transaction : transactions) {
        if (transaction.company_id != company_id) {
            return std::unexpected(DomainError::storage("bookings of more than one company in one batch"));
        }
    }
    const auto count = static_cast<std::int64_t>(transactions.size());
    auto last = step_counter(connection, company_id, count);
    if (!last) return std::unexpected(last.error());
    // The counter returns the last number drawn. With three bookings and a new value of 107, first
    // is 107 - 3 + 1 = 105, and the bookings get 105, 106 and 107.
    const std::int64_t first = *last - count + 1;

    std::vector<sqlite::Value> heads;
    heads.reserve(transactions.size() * transaction_columns);
    std::size_t line_total = 0;
    for (std::size_t i = 0; i < transactions.size(); ++i) {
        const Transaction& t = transactions[i];
        // The ten values are appended in the column order of insert_transaction_head; nothing but
        // this order ties a value to its column.
        heads.emplace_back(company_id);
        heads.emplace_back(first + static_cast<std::int64_t>(i));
        heads.emplace_back(t.journal_id);
        heads.emplace_back(t.description);
        heads.emplace_back(static_cast<std::int64_t>(t.period_number));
        heads.emplace_back(static_cast<std::int64_t>(t.fiscal_year));
        heads.emplace_back(t.date.to_string());
        // stored_currency returns only a view, so the text is copied into a string that the value
        // can own.
        heads.emplace_back(std::string(stored_currency(t)));
        heads.push_back(as_value(t.exchange_rate));
        heads.push_back(as_value(t.reverses_id));
        line_total += t.lines.size();
    }
    // All headers are written before any line, because a line whose transaction is missing fails
    // the foreign key.
    if (auto done = insert_rows(connection, insert_transaction_head, transaction_columns, heads); !done) {
        return std::unexpected(done.error());
    }

    std::vector<sqlite::Value> lines;
    lines.reserve(line_total * line_columns);
    for (std::size_t i = 0; i < transactions.size(); ++i) {
        for (const auto& line : transactions[i].lines) {
            lines.emplace_back(company_id);
            // The number is computed again from the position, so this loop must walk
            // `transactions` in the same order as the header loop for lines to land under their
            // own booking.
            lines.emplace_back(first + static_cast<std::int64_t>(i));
            lines.emplace_back(line.line_nr);
            lines.emplace_back(line.account_id);
            lines.push_back(as_value(line.doc_ref));
            lines.emplace_back(line.effective_date.to_string());
            lines.emplace_back(line.description);
            lines.emplace_back(line.amount.to_string());
            lines.emplace_back(std::string(to_string(line.debit_credit)));
            lines.push_back(as_value(line.relation_id));
            lines.push_back(as_value(line.invoice_ref));
            lines.push_back(as_value(line.base_amount));
        }
    }
    // If no booking has lines, the list is empty and this call succeeds without running a
    // statement.
    if (auto done = insert_rows(connection, insert_line_head, line_columns, lines); !done) {
        return std::unexpected(done.error());
    }
    return first;
}

DomainResult<std::int64_t> TransactionStore::create_transaction(const Transaction& transaction) const {
    // The number is drawn (and committed) before a connection is held for the write, so a create
    // never waits for a second connection while holding one.
    auto number = next_sequence(transaction.company_id);
    if (!number) return std::unexpected(number.error());

    auto connection = lift(pool_->acquire());
    if (!connection) return std::unexpected(connection.error());
    // An immediate transaction takes the write lock at the start, so a failure to get it shows
    // here, before any row is written. `tx` is declared after `connection` and is therefore
    // destroyed first, while the connection is still held.
    auto tx = lift(sqlite::Transaction::begin_immediate(**connection));
    if (!tx) return std::unexpected(tx.error());
    auto& conn = tx->connection();
    auto inserted = lift(conn.execute(insert_transaction, transaction.company_id, *number, transaction.journal_id,
                                      transaction.description, static_cast<std::int32_t>(transaction.period_number),
                                      transaction.fiscal_year, transaction.date, stored_currency(transaction),
                                      transaction.exchange_rate, transaction.reverses_id));
    if (!inserted) return std::unexpected(inserted.error());
    auto lines = insert_lines(conn, transaction, *number);
    if (!lines) return std::unexpected(lines.error());
    // The number is returned only once the commit has succeeded; every earlier return leaves the
    // booking unstored.
    auto committed = lift(tx->commit());
    if (!committed) return std::unexpected(committed.error());
    return *number;
}

DomainResult<std::int64_t> TransactionStore::create_reversal(const Transaction& reversal) const {
    // This is tested before a number is drawn, so such input uses none up, and it makes the
    // dereference of reverses_id below valid.
    if (!reversal.reverses_id)
        return std::unexpected(DomainError::validation("A reversal names the booking it reverses"));
    auto number = next_sequence(reversal.company_id);
    if (!number) return std::unexpected(number.error());

    auto connection = lift(pool_->acquire());
    if (!connection) return std::unexpected(connection.error());
    auto tx = lift(sqlite::Transaction::begin_immediate(**connection));
    if (!tx) return std::unexpected(tx.error());
    auto& conn = tx->connection();
    // The count has to run after begin_immediate. With the write lock held, no other reversal can
    // be inserted between count and insert; counted earlier, two concurrent calls could both see
    // 0.
    auto earlier =
        lift(conn.query_optional("SELECT COUNT(*) FROM transactions WHERE company_id = ?1 AND reverses_id = ?2",
                                 reversal.company_id, *reversal.reverses_id));
    if (!earlier) return std::unexpected(earlier.error());
    // COUNT(*) yields a row even when nothing matches; the 0 stands in should the result be empty.
    const auto count = *earlier ? (*earlier)->get_at<std::int64_t>(0) : sqlite::Result<std::int64_t>(0);
    if (!count) return std::unexpected(storage_error(count.error()));
    // The number was already committed by next_sequence, so a refusal leaves a gap: if 12 was
    // drawn here, the next booking gets 13.
    if (*count > 0) return std::unexpected(DomainError::validation("error.already_reversed"));
    auto inserted =
        lift(conn.execute(insert_transaction, reversal.company_id, *number, reversal.journal_id, reversal.description,
                          static_cast<std::int32_t>(reversal.period_number), reversal.fiscal_year, reversal.date,
                          stored_currency(reversal), reversal.exchange_rate, reversal.reverses_id));
    if (!inserted) return std::unexpected(inserted.error());
    auto lines = insert_lines(conn, reversal, *number);
    if (!lines) return std::unexpected(lines.error());
    auto committed = lift(tx->commit());
    if (!committed) return std::unexpected(committed.error());
    return *number;
}

DomainResult<void> TransactionStore::update_transaction(const Transaction& transaction) const {
    auto connection = lift(pool_->acquire());
    if (!connection) return std::unexpected(connection.error());
    auto tx = lift(sqlite::Transaction::begin_immediate(**connection));
    if (!tx) return std::unexpected(tx.error());
    auto& conn = tx->connection();
    auto updated = lift(conn.execute(update_transaction_sql, transaction.company_id, transaction.id,
                                     transaction.journal_id, transaction.description,
                                     static_cast<std::int32_t>(transaction.period_number), transaction.fiscal_year,
                                     transaction.date, stored_currency(transaction), transaction.exchange_rate));
    if (!updated) return std::unexpected(updated.error());
    // The old lines are removed first so that the stored set ends up exactly as transaction.lines.
    // Going from three lines to two leaves two, with no remnant of the third.
    auto removed = lift(conn.execute(delete_lines, transaction.company_id, transaction.id));
    if (!removed) return std::unexpected(removed.error());
    // The lines keep the existing transaction.id; an update draws no number from the counter.
    auto lines = insert_lines(conn, transaction, transaction.id);
    if (!lines) return std::unexpected(lines.error());
    // The commit's own result is returned, so a failed commit is reported as a failed update.
    return lift(tx->commit());
}

DomainResult<void> TransactionStore::delete_transaction(std::string_view company_id, std::int64_t id) const {
    // The line rows go by cascade within this one statement, so no explicit transaction is opened.
    auto done = lift(pool_->execute(delete_transaction_sql, company_id, id));
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace storage_sqlite
