/*
 * Reads and writes the booking_templates table and maps its rows to the module's records. Queries
 * on behalf of a company carry its id in the WHERE clause, so a template id of another company
 * looks the same as one that does not exist. Database errors are passed up first, then an absent
 * row becomes an empty optional or false. Stored lines are parsed to JSON for lists and matches,
 * but stay text for booking, where build_transaction decodes them. The recurring flow goes from
 * recurring_companies to due and then to claim_occurrence, which decides whether an occurrence may
 * be booked.
 */
#include "modules/templates/store.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "modules/templates/rules.hpp"
#include "sql/repository_support.hpp"

namespace templates::store {
namespace {

// Folds two cases into nullopt: a column that is NULL and a column that could not be read as text.
// Callers therefore cannot tell a read failure from a missing value.
std::optional<std::string> text_or_null(const sqlite::Row& row, std::string_view column) {
    return row.get<std::optional<std::string>>(column).value_or(std::nullopt);
}

// A column that does not read as text becomes an empty string instead of failing the row, so one
// odd row does not cost the caller the whole list.
std::string text(const sqlite::Row& row, std::string_view column) { return row.get<std::string>(column).value_or(""); }

// Shared by by_iban and name_patterns, whose queries return the name under different column names,
// "name" and "tpl_name"; the caller passes the one its SELECT uses. The row must also hold id,
// journal_id, lines and relation_id.
TemplateMatch read_match(const sqlite::Row& row, std::string_view name_column) {
    return TemplateMatch{text(row, "id"), text(row, name_column), text(row, "journal_id"),
                         lines_value(text(row, "lines")), text_or_null(row, "relation_id")};
}

}  // namespace

sqlite::Result<std::vector<TemplateListItem>> list(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = pool.query(
        "SELECT id, name, description, journal_id, lines, last_used, relation_id, match_iban, match_name_contains, "
        "is_recurring, recurrence_interval, recurring_day, next_run_date, last_run_date FROM booking_templates "
        "WHERE company_id = ?1 ORDER BY name",
        std::string(company_id));
    if (!rows) return std::unexpected(rows.error());
    std::vector<TemplateListItem> items;
    items.reserve(rows->size());
    for (const sqlite::Row& row : *rows) {
        TemplateListItem item;
        item.id = text(row, "id");
        item.name = text(row, "name");
        item.description = text_or_null(row, "description");
        item.journal_id = text(row, "journal_id");
        // Lines that are not valid JSON show up as JSON null, so a damaged template stays in the
        // list and can still be replaced or removed.
        item.lines = lines_value(text(row, "lines"));
        item.last_used = text_or_null(row, "last_used");
        item.relation_id = text_or_null(row, "relation_id");
        item.match_iban = text_or_null(row, "match_iban");
        item.match_name_contains = text_or_null(row, "match_name_contains");
        // SQLite has no boolean type, so the flag is an integer: 0 or an unreadable value means
        // not recurring, anything else recurring.
        item.is_recurring = row.get<std::int64_t>("is_recurring").value_or(0) != 0;
        item.recurrence_interval = text_or_null(row, "recurrence_interval");
        item.recurring_day = row.get<std::optional<std::int32_t>>("recurring_day").value_or(std::nullopt);
        item.next_run_date = text_or_null(row, "next_run_date");
        item.last_run_date = text_or_null(row, "last_run_date");
        items.push_back(std::move(item));
    }
    return items;
}

sqlite::Result<std::optional<TemplateDetail>> find(sqlite::Pool& pool, std::string_view company_id,
                                                   std::string_view id) {
    auto row = pool.query_optional(
        "SELECT id, name, description, journal_id, lines FROM booking_templates WHERE id = ?1 AND company_id = ?2",
        std::string(id), std::string(company_id));
    if (!row) return std::unexpected(row.error());
    // Two layers are tested in turn: the outer result says whether the query ran, the inner
    // optional whether a row was found. Only after both may the row be dereferenced.
    if (!*row) return std::optional<TemplateDetail>();
    const sqlite::Row& r = **row;
    return TemplateDetail{text(r, "id"), text(r, "name"), text_or_null(r, "description"), text(r, "journal_id"),
                          lines_value(text(r, "lines"))};
}

// An upsert keyed on the id alone. When the id exists, the WHERE at the end lets the update
// through only if the stored row has the same company; otherwise no row changes and the count of 0
// becomes false. The company itself is not among the updated columns, so a template cannot move to
// another company this way. A new column must be added in the column list, the values and the
// update list, or a replacement would keep its old value.
sqlite::Result<bool> save(sqlite::Pool& pool, std::string_view id, const BookingTemplate& body,
                          std::string_view lines) {
    // One statement: the company test and the replacement cannot be split by another writer.
    auto changed = pool.execute(
        "INSERT INTO booking_templates (id, company_id, name, description, journal_id, lines, relation_id, "
        "match_iban, match_name_contains, is_recurring, recurrence_interval, recurring_day, next_run_date, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
        "ON CONFLICT (id) DO UPDATE SET name = excluded.name, description = excluded.description, "
        "journal_id = excluded.journal_id, lines = excluded.lines, relation_id = excluded.relation_id, "
        "match_iban = excluded.match_iban, match_name_contains = excluded.match_name_contains, "
        "is_recurring = excluded.is_recurring, recurrence_interval = excluded.recurrence_interval, "
        "recurring_day = excluded.recurring_day, next_run_date = excluded.next_run_date, last_used = NULL, "
        "last_run_date = NULL, created_at = excluded.created_at "
        "WHERE booking_templates.company_id = excluded.company_id",
        std::string(id), body.company_id, body.name, body.description, body.journal_id, std::string(lines),
        body.relation_id, body.match_iban, body.match_name_contains,
        static_cast<std::int64_t>(body.is_recurring.value_or(false) ? 1 : 0), body.recurrence_interval,
        body.recurring_day, body.next_run_date, core::clock::now_sql_text());
    // An error and a false answer mean different things: here the statement failed, below it ran
    // but the id belongs to another company.
    if (!changed) return std::unexpected(changed.error());
    return *changed > 0;
}

sqlite::Result<bool> remove(sqlite::Pool& pool, std::string_view company_id, std::string_view id) {
    auto deleted = pool.execute("DELETE FROM booking_templates WHERE id = ?1 AND company_id = ?2", std::string(id),
                                std::string(company_id));
    // Deleting an id that is absent or held by another company is no error; it affects no row and
    // gives false.
    if (!deleted) return std::unexpected(deleted.error());
    return *deleted > 0;
}

sqlite::Result<std::optional<BookableTemplate>> bookable(sqlite::Pool& pool, std::string_view company_id,
                                                         std::string_view id) {
    auto row = pool.query_optional("SELECT journal_id, lines FROM booking_templates WHERE company_id = ?1 AND id = ?2",
                                   std::string(company_id), std::string(id));
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<BookableTemplate>();
    // The lines are handed over as stored, unparsed, since build_transaction takes the text and
    // reports bad lines itself.
    return BookableTemplate{text(**row, "journal_id"), text(**row, "lines")};
}

sqlite::Result<std::vector<TemplateSuggestion>> for_relation(sqlite::Pool& pool, std::string_view company_id,
                                                             std::string_view relation_id) {
    // SQLite sorts NULL below any value, so with DESC the templates never used come last, and a
    // freshly saved one does too because save clears last_used. The id settles ties, which keeps
    // the choice of five stable between calls.
    auto rows = pool.query(
        "SELECT id, name, journal_id, lines FROM booking_templates WHERE company_id = ?1 AND relation_id = ?2 "
        "ORDER BY last_used DESC, id LIMIT 5",
        std::string(company_id), std::string(relation_id));
    if (!rows) return std::unexpected(rows.error());
    std::vector<TemplateSuggestion> items;
    for (const sqlite::Row& row : *rows) {
        items.push_back({text(row, "id"), text(row, "name"), text(row, "journal_id"), lines_value(text(row, "lines"))});
    }
    return items;
}

sqlite::Result<std::optional<TemplateMatch>> by_iban(sqlite::Pool& pool, std::string_view company_id,
                                                     std::string_view iban) {
    // Several templates may carry the same IBAN; ordering by id before LIMIT 1 makes the same one
    // win on each call. The comparison is exact, so spaces or letter case in the argument must
    // match the stored text.
    auto row = pool.query_optional(
        "SELECT id, name, journal_id, lines, relation_id FROM booking_templates WHERE company_id = ?1 AND "
        "match_iban = ?2 ORDER BY id LIMIT 1",
        std::string(company_id), std::string(iban));
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<TemplateMatch>();
    return read_match(**row, "name");
}

sqlite::Result<std::vector<NamePattern>> name_patterns(sqlite::Pool& pool, std::string_view company_id) {
    // NULL and empty patterns are left out because an empty text is contained in every name and
    // would match any of them. The fixed id order gives a caller that takes the first hit a
    // repeatable result.
    auto rows = pool.query(
        "SELECT id, name AS tpl_name, journal_id, lines, relation_id, match_name_contains FROM booking_templates "
        "WHERE company_id = ?1 AND match_name_contains IS NOT NULL AND match_name_contains != '' ORDER BY id",
        std::string(company_id));
    if (!rows) return std::unexpected(rows.error());
    std::vector<NamePattern> patterns;
    for (const sqlite::Row& row : *rows) {
        patterns.push_back({read_match(row, "tpl_name"), text(row, "match_name_contains")});
    }
    return patterns;
}

sqlite::Result<std::vector<std::string>> recurring_companies(sqlite::Pool& pool) {
    auto rows = pool.query("SELECT DISTINCT company_id FROM booking_templates WHERE is_recurring = 1");
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> companies;
    for (const sqlite::Row& row : *rows) {
        // The single column is read by position. A company id that does not read as text is left
        // out instead of failing the run for the others.
        if (auto company = row.get_at<std::string>(0)) companies.push_back(std::move(*company));
    }
    return companies;
}

sqlite::Result<std::vector<DueTemplate>> due(sqlite::Pool& pool, std::string_view company_id, std::string_view today) {
    // The dates are compared as text, which equals calendar order only because they are
    // zero-padded to a fixed width: "2024-02-01" sorts before "2024-10-01", but "2024-2-1" would
    // sort after it. run_date_of accepts just that form, and today must have it as well.
    auto rows = pool.query(
        "SELECT id, journal_id, lines, recurrence_interval, recurring_day, next_run_date, last_run_date FROM "
        "booking_templates WHERE company_id = ?1 AND is_recurring = 1 AND next_run_date IS NOT NULL AND "
        "next_run_date <= ?2 ORDER BY id",
        std::string(company_id), std::string(today));
    if (!rows) return std::unexpected(rows.error());
    std::vector<DueTemplate> templates;
    for (const sqlite::Row& row : *rows) {
        auto id = row.get<std::string>("id");
        auto journal = row.get<std::string>("journal_id");
        auto lines = row.get<std::string>("lines");
        auto next = row.get<std::string>("next_run_date");
        auto interval = row.get<std::optional<std::string>>("recurrence_interval");
        auto day = row.get<std::optional<std::int32_t>>("recurring_day");
        auto last = row.get<std::optional<std::string>>("last_run_date");
        // Unlike the list readers, this one does not fill in blanks: a row with an unreadable
        // column is dropped, since defaults here would end up in a booking. For the three optional
        // columns NULL is a valid reading and does not drop the row.
        if (!id || !journal || !lines || !next || !interval || !day || !last) continue;
        // A missing interval becomes "monthly", which advance_run_date steps by one month. The
        // next run date is moved over as text, so it can serve unchanged as the expected value of
        // claim_occurrence.
        templates.push_back({std::move(*id), std::move(*journal), std::move(*lines), interval->value_or("monthly"),
                             *day, std::move(*next), std::move(*last)});
    }
    return templates;
}

// Compare-and-set on next_run_date. If two runs both read 2024-05-01, the first moves it to
// 2024-06-01 and gets true; the second still expects 2024-05-01, matches no row and gets false, so
// it must not book. The connection has to be the one whose transaction books the occurrence, so
// that a rollback undoes the claim and the booking together. A last_run of nullopt writes NULL.
sqlite::Result<bool> claim_occurrence(sqlite::Connection& connection, std::string_view company_id, std::string_view id,
                                      std::string_view expected, std::string_view next,
                                      const std::optional<std::string>& last_run) {
    auto changed = connection.execute(
        "UPDATE booking_templates SET next_run_date = ?1, last_run_date = ?2 WHERE id = ?3 AND company_id = ?4 AND "
        "is_recurring = 1 AND next_run_date = ?5",
        std::string(next), last_run, std::string(id), std::string(company_id), std::string(expected));
    if (!changed) return std::unexpected(changed.error());
    return *changed > 0;
}

// The lift call turns the database result into a domain result; the rows themselves are passed on
// unmapped, so the column names in the SELECT are part of the contract with the reader.
core::DomainResult<std::vector<sqlite::Row>> csv_rows(sqlite::Pool& pool, std::string_view company_id) {
    return storage_sqlite::support::lift(
        pool.query("SELECT id, name, description, journal_id, lines, is_recurring, recurrence_interval, last_used "
                   "FROM booking_templates WHERE company_id = ?1 ORDER BY name",
                   company_id));
}

// The rows come in no set order, as the query has no ORDER BY; a caller must not rely on one.
// Unlike due, it compares no date, so templates whose next run lies in the future are included.
core::DomainResult<std::vector<sqlite::Row>> recurring_rows(sqlite::Pool& pool, std::string_view company_id) {
    return storage_sqlite::support::lift(
        pool.query("SELECT id, lines, recurrence_interval, recurring_day, next_run_date FROM booking_templates "
                   "WHERE company_id = ?1 AND is_recurring = 1 AND next_run_date IS NOT NULL",
                   company_id));
}

core::DomainResult<bool> add_demo_template(sqlite::Pool& pool, const companies::DemoTemplate& demo) {
    // Looks up the id alone, without the company, because the id is unique across the table: a
    // template of any company holding it makes the call return false and leaves that row
    // untouched.
    auto found = pool.query_optional("SELECT id FROM booking_templates WHERE id = ?1", demo.id);
    if (!found) return std::unexpected(storage_sqlite::support::storage_error(found.error()));
    if (*found) return false;
    // The recurrence is fixed in the statement: recurring, monthly, on day 1. The demo record
    // supplies only the first run date, so that date and day 1 should agree for an even rhythm.
    auto inserted = pool.execute(
        "INSERT INTO booking_templates (id, company_id, name, description, journal_id, lines, relation_id, "
        "is_recurring, recurrence_interval, recurring_day, next_run_date) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, 'monthly', 1, ?8)",
        demo.id, demo.company_id, demo.name, demo.description, demo.journal_id, demo.lines, demo.relation_id,
        demo.next_run_date);
    if (!inserted) return std::unexpected(storage_sqlite::support::storage_error(inserted.error()));
    return true;
}

}  // namespace templates::store
