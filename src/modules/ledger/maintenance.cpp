/*
 * Supports bulk work on bookings: sets triggers and indexes aside before large writes, checks or
 * rebuilds what the triggers guard, and removes a year's opening bookings. Each trigger pair works
 * by a record the first call returns and the second takes back; an empty record means nothing was
 * set aside. Row checks and the full recount depend on a list of live companies installed
 * beforehand. Deleting openings goes through change_books, which is told the affected bookings.
 */
#include "modules/ledger/public/maintenance.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "core/hook.hpp"
#include "modules/ledger/change_books.hpp"
#include "sql/id_list.hpp"
#include "sql/repository_support.hpp"

namespace ledger {

namespace {

using core::DomainResult;
using storage_sqlite::support::count_value;
using storage_sqlite::support::lift;
using storage_sqlite::support::storage_error;

// A booking is an opening when its period number is 0 or its journal has type Opening. The left
// join keeps bookings without a matching journal, so one in period 0 still counts. The four
// statements here must keep the same test, or the ids reported, the lines deleted and the bookings
// deleted would differ.
constexpr std::string_view count_openings =
    "SELECT COUNT(*) FROM transactions t LEFT JOIN journals j ON t.company_id = j.company_id AND t.journal_id = "
    "j.id WHERE t.company_id = ?1 AND t.fiscal_year = ?2 AND (t.period_number = 0 OR j.journal_type = 'Opening')";
constexpr std::string_view opening_ids =
    "SELECT t.id FROM transactions t LEFT JOIN journals j ON t.company_id = j.company_id AND t.journal_id = j.id "
    "WHERE t.company_id = ?1 AND t.fiscal_year = ?2 AND (t.period_number = 0 OR j.journal_type = 'Opening')";
constexpr std::string_view delete_opening_lines =
    "DELETE FROM transaction_lines WHERE company_id = ?1 AND transaction_id IN ( SELECT t.id FROM transactions t "
    "LEFT JOIN journals j ON t.company_id = j.company_id AND t.journal_id = j.id WHERE t.company_id = ?1 AND "
    "t.fiscal_year = ?2 AND (t.period_number = 0 OR j.journal_type = 'Opening') )";
constexpr std::string_view delete_openings =
    "DELETE FROM transactions WHERE company_id = ?1 AND fiscal_year = ?2 AND (period_number = 0 OR journal_id IN "
    "(SELECT id FROM journals WHERE company_id = ?1 AND journal_type = 'Opening'))";

// The triggers the migrations put on the two tables, each testing one new row's company.
constexpr std::array<std::string_view, 2> company_triggers = {"trg_transactions_company_fk",
                                                              "trg_transaction_lines_company_fk"};

// The triggers that keep booking_counts as bookings come, go and move.
constexpr std::array<std::string_view, 3> count_triggers = {
    "trg_transactions_count_insert", "trg_transactions_count_delete", "trg_transactions_count_move"};
constexpr std::string_view clear_company_counts = "DELETE FROM booking_counts WHERE company_id = ?1";
// Writes one row per fiscal year that has bookings: three in 2023 and two in 2024 give the rows 3
// and 2. A year without bookings gets no row.
constexpr std::string_view count_company =
    "INSERT INTO booking_counts (company_id, fiscal_year, bookings) SELECT company_id, fiscal_year, COUNT(*) "
    "FROM transactions WHERE company_id = ?1 GROUP BY fiscal_year";
// Has no company condition, so counts left for companies that are no longer live go too.
constexpr std::string_view clear_counts = "DELETE FROM booking_counts";
// Bookings of a company that is not live (?1: the live companies as a JSON array) are nobody's
// list; the counts' own company trigger would refuse them.
constexpr std::string_view count_all =
    "INSERT INTO booking_counts (company_id, fiscal_year, bookings) SELECT t.company_id, t.fiscal_year, COUNT(*) "
    "FROM transactions t WHERE t.company_id IN (SELECT value FROM json_each(?1)) "
    "GROUP BY t.company_id, t.fiscal_year";

// The companies a table's rows name are walked along its primary key (company_id first): each
// step seeks the next company after the last, so the walk costs one seek per company, not a
// read of every row. Only the companies that are not live (?1, a JSON array) are counted.
constexpr std::string_view unknown_in_transactions =
    "WITH RECURSIVE named(company_id) AS (SELECT (SELECT company_id FROM transactions ORDER BY company_id LIMIT 1) "
    "UNION ALL SELECT (SELECT t.company_id FROM transactions t WHERE t.company_id > named.company_id ORDER BY "
    "t.company_id LIMIT 1) FROM named WHERE named.company_id IS NOT NULL) "
    "SELECT named.company_id, (SELECT COUNT(*) FROM transactions t WHERE t.company_id = named.company_id) FROM "
    "named WHERE named.company_id IS NOT NULL AND named.company_id NOT IN (SELECT value FROM json_each(?1)) "
    "ORDER BY named.company_id";
// For rows of A, A and B the walk yields A, then B, then NULL, as nothing is greater than B. The
// NULL ends the recursion and is filtered from the result. If only A is live, the answer is B with
// its row count.
constexpr std::string_view unknown_in_lines =
    "WITH RECURSIVE named(company_id) AS (SELECT (SELECT company_id FROM transaction_lines ORDER BY company_id "
    "LIMIT 1) UNION ALL SELECT (SELECT l.company_id FROM transaction_lines l WHERE l.company_id > "
    "named.company_id ORDER BY l.company_id LIMIT 1) FROM named WHERE named.company_id IS NOT NULL) "
    "SELECT named.company_id, (SELECT COUNT(*) FROM transaction_lines l WHERE l.company_id = named.company_id) "
    "FROM named WHERE named.company_id IS NOT NULL AND named.company_id NOT IN (SELECT value FROM "
    "json_each(?1)) ORDER BY named.company_id";

// Handed over once at install, before any request; read-only after that.
core::Hook<LiveCompanies> live_companies_list{[] { return core::DomainError::storage("no company list handed over"); }};

// The live companies' ids as one JSON array, bound to the statements above however many there are.
DomainResult<std::string> live_companies(sqlite::Connection& connection) {
    auto ids = live_companies_list.call(connection);
    if (!ids) return std::unexpected(std::move(ids.error()));
    return storage_sqlite::id_list(*ids);
}

}  // namespace

// Until a list is installed, reading the live companies answers with a storage error. The checks
// and the recount then fail instead of taking every company for unknown.
void use_live_companies(LiveCompanies list) { live_companies_list.install(std::move(list)); }

// Runs the same check over both tables and names the table in each result, since a company can be
// unknown in one and not in the other. The live list is read once, so both are measured against
// the same companies.
DomainResult<std::vector<UnknownCompanyRows>> unknown_company_rows(sqlite::Connection& connection) {
    auto live = live_companies(connection);
    if (!live) return std::unexpected(std::move(live.error()));
    std::vector<UnknownCompanyRows> out;
    for (const auto& [table, sql] : {std::pair{std::string_view("transactions"), unknown_in_transactions},
                                     std::pair{std::string_view("transaction_lines"), unknown_in_lines}}) {
        auto rows = lift(connection.query(sql, *live));
        if (!rows) return std::unexpected(rows.error());
        for (const auto& row : *rows) {
            auto company = lift(row.get_at<std::string>(0));
            if (!company) return std::unexpected(company.error());
            auto count = lift(row.get_at<std::int64_t>(1));
            if (!count) return std::unexpected(count.error());
            out.push_back({std::string(table), std::move(*company), *count});
        }
    }
    return out;
}

DomainResult<CompanyChecksAside> set_aside_company_checks(sqlite::Connection& connection, std::int64_t rows,
                                                          std::int64_t threshold) {
    CompanyChecksAside aside;
    // A small write keeps its triggers: the empty record returned here makes
    // restore_company_checks do nothing.
    if (rows < threshold) return aside;
    // Counted before the triggers go, so rows that were already unknown are not blamed on the
    // coming write.
    auto before = unknown_company_rows(connection);
    if (!before) return std::unexpected(before.error());
    auto triggers = lift(sqlite::set_aside_triggers(connection, company_triggers));
    if (!triggers) return std::unexpected(triggers.error());
    aside.before = std::move(*before);
    aside.triggers = std::move(*triggers);
    return aside;
}

// Replaces the per-row trigger test with one comparison of the counts before and after. It has to
// run after the bulk write and before the work is committed, and an error returns with the
// triggers not yet put back.
DomainResult<void> restore_company_checks(sqlite::Connection& connection, const CompanyChecksAside& aside) {
    if (aside.triggers.empty()) return {};
    auto after = unknown_company_rows(connection);
    if (!after) return std::unexpected(after.error());
    for (const auto& now : *after) {
        const auto was = std::find_if(aside.before.begin(), aside.before.end(), [&](const UnknownCompanyRows& old) {
            return old.table == now.table && old.company_id == now.company_id;
        });
        // Old unknown rows are tolerated, new ones are not. A company with 5 such rows before
        // passes with 5 or fewer and is refused with 6; one that was not in the earlier list is
        // refused with its first row.
        if (was == aside.before.end() || now.rows > was->rows) {
            // The very error the triggers raise, so a caller cannot tell which of the two refused.
            return std::unexpected(storage_error(sqlite::Error::database(
                SQLITE_CONSTRAINT_TRIGGER, "company_id does not reference an existing company")));
        }
    }
    return lift(sqlite::restore_triggers(connection, aside.triggers));
}

DomainResult<bool> has_opening_bookings(sqlite::Connection& connection, std::string_view company_id,
                                        std::int32_t fiscal_year) {
    auto row = lift(connection.query_optional(count_openings, company_id, fiscal_year));
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    auto count = count_value(*row);
    if (!count) return std::unexpected(count.error());
    return *count > 0;
}

DomainResult<void> delete_opening_bookings(sqlite::Connection& connection, std::string_view company_id,
                                           std::int32_t fiscal_year) {
    // The ids are collected before anything is deleted, because change_books needs the bookings
    // named and they cannot be found afterwards.
    auto rows = lift(connection.query(opening_ids, company_id, fiscal_year));
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::int64_t> ids;
    ids.reserve(rows->size());
    for (const auto& row : *rows) {
        auto id = lift(row.get_at<std::int64_t>(0));
        if (!id) return std::unexpected(id.error());
        ids.push_back(*id);
    }
    // A year without openings is a success and leaves the books untouched.
    if (ids.empty()) return {};
    return change_books(connection, company_id,
                        {.taken = TakenBookings::of(std::move(ids)), .run = [&](sqlite::Connection& db) {
                             // Lines first: they are found through their bookings.
                             if (auto lines = lift(db.execute(delete_opening_lines, company_id, fiscal_year)); !lines) {
                                 return DomainResult<void>(std::unexpected(lines.error()));
                             }
                             if (auto heads = lift(db.execute(delete_openings, company_id, fiscal_year)); !heads) {
                                 return DomainResult<void>(std::unexpected(heads.error()));
                             }
                             return DomainResult<void>();
                         }});
}

// Sets indexes aside only for a table that will receive at least the threshold and more rows than
// it already holds. The tables are judged separately, so one may lose its indexes while the other
// keeps them. The returned list covers both, and the caller needs it to put them back.
DomainResult<std::vector<sqlite::SetAsideIndex>> set_aside_booking_indexes(sqlite::Connection& connection,
                                                                           std::int64_t bookings, std::int64_t lines,
                                                                           std::int64_t threshold) {
    struct Table {
        std::string_view name;
        std::int64_t rows;         // the rows about to be written
        std::string_view counted;  // the rows it holds, read up to ?1 of them
    };
    std::vector<sqlite::SetAsideIndex> set_aside;
    for (const auto& [table, rows, counted] :
         {Table{"transactions", bookings, "SELECT COUNT(*) FROM (SELECT 1 FROM transactions LIMIT ?1)"},
          Table{"transaction_lines", lines, "SELECT COUNT(*) FROM (SELECT 1 FROM transaction_lines LIMIT ?1)"}}) {
        if (rows < threshold) continue;
        // The count stops at the number of rows to be written, so a large table is not read in
        // full. With 50000 to write, a table of 20000 counts 20000 and gives up its indexes; one
        // of two million counts 50000 and keeps them.
        auto held = lift(connection.query_optional(counted, rows));
        if (!held) return std::unexpected(held.error());
        auto count = storage_sqlite::support::count_value(*held);
        if (!count) return std::unexpected(count.error());
        if (*count >= rows) continue;
        auto taken = lift(sqlite::set_aside_indexes(connection, table));
        if (!taken) return std::unexpected(taken.error());
        std::move(taken->begin(), taken->end(), std::back_inserter(set_aside));
    }
    return set_aside;
}

// Stops the running counts for a write of at least the threshold. Until restore_booking_counts
// runs, booking_counts does not follow changes, and that call recounts only the company recorded
// here, so bookings of other companies must not change in between.
DomainResult<BookingCountsAside> set_aside_booking_counts(sqlite::Connection& connection, std::string_view company_id,
                                                          std::int64_t rows, std::int64_t threshold) {
    BookingCountsAside aside;
    if (rows < threshold) return aside;
    auto triggers = lift(sqlite::set_aside_triggers(connection, count_triggers));
    if (!triggers) return std::unexpected(triggers.error());
    aside.company_id = std::string(company_id);
    aside.triggers = std::move(*triggers);
    return aside;
}

// Counts the company afresh from its bookings instead of adding up what was written, so it is
// right after inserts, deletes and moves alike. The old rows go first, since the insert writes a
// complete new set. The triggers return last, to carry on from finished counts.
DomainResult<void> restore_booking_counts(sqlite::Connection& connection, const BookingCountsAside& aside) {
    if (aside.triggers.empty()) return {};
    if (auto cleared = lift(connection.execute(clear_company_counts, aside.company_id)); !cleared) {
        return std::unexpected(cleared.error());
    }
    if (auto counted = lift(connection.execute(count_company, aside.company_id)); !counted) {
        return std::unexpected(counted.error());
    }
    return lift(sqlite::restore_triggers(connection, aside.triggers));
}

DomainResult<void> recount_bookings(sqlite::Pool& pool) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(connection.error());
    // The write lock is held from before the company list is read until the commit, so no other
    // connection can add a booking between clearing and counting. A failure on the way returns
    // without committing, so the cleared table is not made lasting.
    auto transaction = lift(sqlite::Transaction::begin_immediate(**connection));
    if (!transaction) return std::unexpected(transaction.error());
    auto live = live_companies(**connection);
    if (!live) return std::unexpected(std::move(live.error()));
    if (auto cleared = lift((*connection)->execute(clear_counts)); !cleared) return std::unexpected(cleared.error());
    if (auto counted = lift((*connection)->execute(count_all, *live)); !counted) {
        return std::unexpected(counted.error());
    }
    return lift(transaction->commit());
}

}  // namespace ledger
