/*
 * Stores relations and their bank accounts in SQLite. The repository methods work on connections
 * from the pool and return database failures as DomainError values; each write runs in a
 * transaction of its own around insert_on, update_on or delete_on, which work on the connection
 * they are given. Reads build the relation with row_to_relation and then add its accounts through
 * bank_accounts_on, as those live in their own table. A relation is addressed by company id and id
 * together.
 */
#include "modules/relations/store.hpp"

#include <array>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/clock.hpp"
#include "http/row_holders.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "sql/conditions.hpp"
#include "sql/page_query.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace storage_sqlite {

namespace {

using support::lift;
using support::storage_error;

constexpr std::string_view get_sql = "SELECT * FROM relations WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view bank_accounts_sql =
    "SELECT account_nr, bank_id FROM relation_bank_accounts WHERE company_id = ?1 AND "
    "relation_id = ?2";
// ?1 to ?19 must follow the argument order of write_relation_row. The update below uses the same
// order, which lets one function bind both. A new column needs a place in both statements, in that
// function and in the column table that reads it.
constexpr std::string_view insert_relation =
    "INSERT INTO relations (company_id, id, name, contact, telephone, fax, email, website, "
    "commerce_nr, tax_registration_country, tax_ident, street_address_street, "
    "street_address_city, street_address_postal_code, street_address_country, "
    "postal_address_street, postal_address_city, postal_address_postal_code, "
    "postal_address_country) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
    "?14, ?15, ?16, ?17, ?18, ?19)";
// ?1 and ?2 only select the row, so an update cannot change a relation's company or id. ?20 is the
// timestamp that update_on passes as `extra`.
constexpr std::string_view update_relation_sql =
    "UPDATE relations SET name = ?3, contact = ?4, telephone = ?5, fax = ?6, email = ?7, "
    "website = ?8, commerce_nr = ?9, tax_registration_country = ?10, tax_ident = ?11, "
    "street_address_street = ?12, street_address_city = ?13, street_address_postal_code = ?14, "
    "street_address_country = ?15, postal_address_street = ?16, postal_address_city = ?17, "
    "postal_address_postal_code = ?18, postal_address_country = ?19, "
    "updated_at = ?20 WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view insert_bank_account =
    "INSERT INTO relation_bank_accounts (company_id, relation_id, account_nr, bank_id) "
    "VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view delete_bank_accounts =
    "DELETE FROM relation_bank_accounts WHERE company_id = ?1 AND relation_id = ?2";
constexpr std::string_view delete_relation_sql = "DELETE FROM relations WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view exists = "SELECT COUNT(*) FROM relations WHERE company_id = ?1 AND id = ?2";

// Pairs a sort name with its column. Only "city" differs from its column, and it sorts by the
// street address, not the postal one.
constexpr std::array<SortColumn, 5> sort_columns{{
    {"name", "name"},
    {"telephone", "telephone"},
    {"tax_ident", "tax_ident"},
    {"email", "email"},
    {"city", "street_address_city"},
}};

// Runs the insert (or update) of the relation row: the 19 values in statement order.
// Binds the relation's columns as ?1..?19 and `extra` after them.
template <class... Extra>
sqlite::Result<std::size_t> write_relation_row(sqlite::Connection& conn, std::string_view sql, const Relation& r,
                                               const Extra&... extra) {
    const std::optional<Address>& postal = r.postal_address;
    // Gives NULL for each part when there is no postal address, and otherwise the text, even an
    // empty one. row_to_relation relies on this: a NULL street reads back as no address, an empty
    // street as an address.
    auto part = [&](std::string Address::*field) -> std::optional<std::string> {
        if (!postal) return std::nullopt;
        return (*postal).*field;
    };
    return conn.execute(sql, r.company_id, r.id, r.name, r.contact, r.telephone, r.fax, r.email, r.website,
                        r.commerce_nr, r.tax_registration_country, r.tax_ident, r.street_address.street,
                        r.street_address.city, r.street_address.postal_code, r.street_address.country,
                        part(&Address::street), part(&Address::city), part(&Address::postal_code),
                        part(&Address::country), extra...);
}

// Stops at the first failed insert and leaves the earlier ones in place, so the caller's
// transaction has to undo them. A relation without accounts writes nothing and succeeds.
core::DomainResult<void> insert_bank_accounts(sqlite::Connection& conn, const Relation& r) {
    for (const auto& account : r.bank_accounts) {
        auto changed = conn.execute(insert_bank_account, r.company_id, r.id, account.account_nr, account.bank_id);
        if (!changed) return std::unexpected(storage_error(changed.error()));
    }
    return {};
}

}  // namespace

// The relation's own columns; its addresses are read by the two tables below, its bank accounts
// from their own table.
constexpr auto describe_columns(sql::ColumnsTag<Relation>) {
    using R = Relation;
    return sql::columns<R>(
        sql::column("company_id", &R::company_id), sql::column("id", &R::id), sql::column("name", &R::name),
        sql::column("contact", &R::contact), sql::column("telephone", &R::telephone), sql::column("fax", &R::fax),
        sql::column("email", &R::email), sql::column("website", &R::website),
        sql::column("commerce_nr", &R::commerce_nr),
        sql::column("tax_registration_country", &R::tax_registration_country), sql::column("tax_ident", &R::tax_ident));
}

// The street address: every part required.
constexpr auto describe_columns(sql::ColumnsTag<Address>) {
    using R = Address;
    return sql::columns<R>(
        sql::column("street_address_street", &R::street), sql::column("street_address_city", &R::city),
        sql::column("street_address_postal_code", &R::postal_code), sql::column("street_address_country", &R::country));
}

namespace relations {

namespace {

// The postal address as stored: it exists when its street is stored, its other parts are then
// empty where NULL.
struct PostalColumns {
    // Optional, because the plain strings of Address cannot tell NULL from an empty text.
    std::optional<std::string> street;
    std::optional<std::string> city;
    std::optional<std::string> postal_code;
    std::optional<std::string> country;
};

constexpr auto describe_columns(sql::ColumnsTag<PostalColumns>) {
    using R = PostalColumns;
    return sql::columns<R>(
        sql::column("postal_address_street", &R::street), sql::column("postal_address_city", &R::city),
        sql::column("postal_address_postal_code", &R::postal_code), sql::column("postal_address_country", &R::country));
}

}  // namespace

// Reads the same row three times, as Relation, Address and PostalColumns, so the statement must
// deliver the columns of all three, as SELECT * does. bank_accounts is left for the caller to
// fill.
core::DomainResult<Relation> row_to_relation(const sqlite::Row& row) {
    auto relation = lift(sql::read_row<Relation>(row));
    if (!relation) return std::unexpected(relation.error());
    auto street = lift(sql::read_row<Address>(row));
    if (!street) return std::unexpected(street.error());
    relation->street_address = std::move(*street);
    auto postal = lift(sql::read_row<PostalColumns>(row));
    if (!postal) return std::unexpected(postal.error());
    // The street alone decides: "Dam 1" with a NULL city gives an address with an empty city,
    // while a NULL street with a city gives no address.
    if (postal->street) {
        relation->postal_address = Address{std::move(*postal->street), std::move(postal->city).value_or(std::string()),
                                           std::move(postal->postal_code).value_or(std::string()),
                                           std::move(postal->country).value_or(std::string())};
    }
    return relation;
}

}  // namespace relations

namespace {

// The relation's bank accounts read on a connection the caller already holds.
core::DomainResult<std::vector<BankAccount>> bank_accounts_on(sqlite::Connection& conn, std::string_view company_id,
                                                              std::string_view relation_id) {
    // Uses the given connection, so get_relation and list_relations, which already hold one, need
    // not take a second from the pool.
    auto rows = conn.query(bank_accounts_sql, company_id, relation_id);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    return lift(sql::read_rows<BankAccount>(*rows));
}

}  // namespace

core::DomainResult<std::vector<BankAccount>> RelationRepository::load_bank_accounts(
    std::string_view company_id, std::string_view relation_id) const {
    auto conn = pool_->acquire();
    if (!conn) return std::unexpected(storage_error(conn.error()));
    return bank_accounts_on(**conn, company_id, relation_id);
}

core::DomainResult<std::optional<Relation>> RelationRepository::get_relation(std::string_view company_id,
                                                                             std::string_view id) const {
    auto conn = pool_->acquire();
    if (!conn) return std::unexpected(storage_error(conn.error()));
    auto row = (*conn)->query_optional(get_sql, company_id, id);
    // A failed query is an error, while a query without a row is a success holding nullopt.
    // Merging the two would report a database failure as an unknown relation.
    if (!row) return std::unexpected(storage_error(row.error()));
    if (!*row) return std::optional<Relation>{};
    auto relation = relations::row_to_relation(**row);
    if (!relation) return std::unexpected(relation.error());
    auto accounts = bank_accounts_on(**conn, company_id, id);
    if (!accounts) return std::unexpected(accounts.error());
    relation->bank_accounts = std::move(*accounts);
    return std::optional<Relation>{std::move(*relation)};
}

core::DomainResult<PaginatedResult<Relation>> RelationRepository::list_relations(
    std::string_view company_id, const std::optional<std::string>& search, const PaginationParams& params) const {
    Conditions conditions;
    conditions.add("company_id = ?", company_id);
    if (search) {
        const std::string pattern = "%" + *search + "%";
        // The parentheses hold the OR together. AND binds tighter, so next to the company
        // condition a bare OR would let an id of another company match. The pattern is passed
        // twice, once per placeholder; "bak" becomes "%bak%".
        conditions.add("(search_like(name, ?) OR search_like(id, ?))", pattern, pattern);
    }
    // One connection serves the count, the page and every relation's bank accounts.
    auto conn = pool_->acquire();
    if (!conn) return std::unexpected(storage_error(conn.error()));
    auto page = query_page(**conn, "SELECT COUNT(*) FROM relations", "SELECT * FROM relations", conditions, params,
                           sort_columns, "id");
    if (!page) return std::unexpected(storage_error(page.error()));
    // Total, page and per_page come from query_page's result, not from `params`.
    PaginatedResult<Relation> result{{}, page->total, page->page, page->per_page};
    result.items.reserve(page->items.size());
    for (const auto& row : page->items) {
        auto read = relations::row_to_relation(row);
        if (!read) return std::unexpected(read.error());
        Relation& relation = *read;
        // Costs one query per relation: a page of 50 runs 50 of them. If one fails, the whole list
        // fails, so no relation is returned as if it had no accounts.
        auto accounts = bank_accounts_on(**conn, company_id, relation.id);
        if (!accounts) return std::unexpected(accounts.error());
        relation.bank_accounts = std::move(*accounts);
        result.items.push_back(std::move(relation));
    }
    return result;
}

namespace relations {

// Opens no transaction, so the caller must hold one: when an account fails, the relation row is
// already inserted.
core::DomainResult<void> insert_on(sqlite::Connection& conn, const Relation& relation) {
    auto inserted = write_relation_row(conn, insert_relation, relation);
    if (!inserted) return std::unexpected(storage_error(inserted.error()));
    return insert_bank_accounts(conn, relation);
}

// Replaces the accounts as a whole: with A and B stored and B and C given, both old rows go and B
// and C are inserted. The delete must precede the inserts, as it matches by relation and would
// take the new rows too. The caller's transaction brings the old accounts back if an insert fails.
core::DomainResult<void> update_on(sqlite::Connection& conn, const Relation& relation) {
    auto updated = write_relation_row(conn, update_relation_sql, relation, core::clock::now_sql_text());
    if (!updated) return std::unexpected(storage_error(updated.error()));
    auto removed = conn.execute(delete_bank_accounts, relation.company_id, relation.id);
    if (!removed) return std::unexpected(storage_error(removed.error()));
    return insert_bank_accounts(conn, relation);
}

core::DomainResult<void> delete_on(sqlite::Connection& conn, std::string_view company_id, std::string_view id) {
    // relation_id of transaction_lines has no foreign key, so only the guard keeps a line from
    // naming a deleted relation; the caller's write lock keeps one from slipping in between.
    auto lines = ::ledger::lines_naming_relation(conn, company_id, id);
    if (!lines) return std::unexpected(std::move(lines.error()));
    // Three lines on R1 give "Cannot delete relation 'R1': 3 transaction lines reference it".
    if (*lines > 0) {
        return std::unexpected(core::DomainError::validation("Cannot delete relation '" + std::string(id) +
                                                             "': " + std::to_string(*lines) +
                                                             " transaction lines reference it"));
    }
    // Both guards come before release_named and the DELETE, so a refusal returns with neither of
    // them run.
    if (auto unnamed = api::require_unnamed(conn, api::named_kind::relation, company_id, id); !unnamed) return unnamed;
    if (auto released = api::release_named(conn, api::named_kind::relation, company_id, id); !released) {
        return released;
    }
    auto deleted = conn.execute(delete_relation_sql, company_id, id);
    if (!deleted) return std::unexpected(storage_error(deleted.error()));
    return {};
}

// COUNT(*) yields a row even when nothing matches, so absence shows as 0. Taking a connection lets
// a caller test inside its own open transaction, where its uncommitted writes count too.
core::DomainResult<bool> exists_on(sqlite::Connection& conn, std::string_view company_id, std::string_view id) {
    auto row = conn.query_optional(exists, company_id, id);
    if (!row) return std::unexpected(storage_error(row.error()));
    auto count = support::count_value(*row);
    if (!count) return std::unexpected(count.error());
    return *count > 0;
}

}  // namespace relations

namespace {

// Runs `write` on a pooled connection inside an IMMEDIATE transaction of its own; any failure
// returns before the commit and the transaction's destructor rolls everything back.
template <class Write>
core::DomainResult<void> in_write_transaction(sqlite::Pool& pool, Write write) {
    // `conn` is declared before `tx`, so `tx` is destroyed first and rolls back while the
    // connection is still held.
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(storage_error(conn.error()));
    // IMMEDIATE takes SQLite's write lock at the start, so the lines delete_on counts cannot
    // change before its DELETE. A deferred transaction would take the lock only at its first
    // write.
    auto tx = sqlite::Transaction::begin_immediate(**conn);
    if (!tx) return std::unexpected(storage_error(tx.error()));
    if (auto written = write(tx->connection()); !written) return written;
    // The commit can fail as well; without this check the caller would take a lost write for a
    // success.
    auto committed = tx->commit();
    if (!committed) return std::unexpected(storage_error(committed.error()));
    return {};
}

}  // namespace

core::DomainResult<void> RelationRepository::create_relation(const Relation& relation) const {
    // The lambda borrows `relation` by reference, which holds because in_write_transaction runs it
    // before returning.
    return in_write_transaction(*pool_, [&](sqlite::Connection& conn) { return relations::insert_on(conn, relation); });
}

core::DomainResult<void> RelationRepository::update_relation(const Relation& relation) const {
    return in_write_transaction(*pool_, [&](sqlite::Connection& conn) { return relations::update_on(conn, relation); });
}

core::DomainResult<void> RelationRepository::delete_relation(std::string_view company_id, std::string_view id) const {
    return in_write_transaction(*pool_,
                                [&](sqlite::Connection& conn) { return relations::delete_on(conn, company_id, id); });
}

// Runs the same statement as exists_on, for callers that hold no connection of their own.
core::DomainResult<bool> RelationRepository::relation_exists(std::string_view company_id, std::string_view id) const {
    return support::counts_any(*pool_, exists, company_id, id);
}

}  // namespace storage_sqlite
