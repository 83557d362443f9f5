#include "modules/relations/store.hpp"

#include <array>
#include <type_traits>
#include <utility>
#include <variant>

#include "sql/repository_support.hpp"

namespace storage_sqlite {

namespace {

using support::count_value;
using support::lift;
using support::storage_error;

constexpr std::string_view get_sql = "SELECT * FROM relations WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view bank_accounts_sql =
    "SELECT account_nr, bank_id FROM relation_bank_accounts WHERE company_id = ?1 AND "
    "relation_id = ?2";
constexpr std::string_view insert_relation =
    "INSERT INTO relations (company_id, id, name, contact, telephone, fax, email, website, "
    "commerce_nr, tax_registration_country, tax_ident, street_address_street, "
    "street_address_city, street_address_postal_code, street_address_country, "
    "postal_address_street, postal_address_city, postal_address_postal_code, "
    "postal_address_country) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
    "?14, ?15, ?16, ?17, ?18, ?19)";
constexpr std::string_view update_relation_sql =
    "UPDATE relations SET name = ?3, contact = ?4, telephone = ?5, fax = ?6, email = ?7, "
    "website = ?8, commerce_nr = ?9, tax_registration_country = ?10, tax_ident = ?11, "
    "street_address_street = ?12, street_address_city = ?13, street_address_postal_code = ?14, "
    "street_address_country = ?15, postal_address_street = ?16, postal_address_city = ?17, "
    "postal_address_postal_code = ?18, postal_address_country = ?19, "
    "updated_at = datetime('now') WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view insert_bank_account =
    "INSERT INTO relation_bank_accounts (company_id, relation_id, account_nr, bank_id) "
    "VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view delete_bank_accounts =
    "DELETE FROM relation_bank_accounts WHERE company_id = ?1 AND relation_id = ?2";
constexpr std::string_view count_lines =
    "SELECT COUNT(*) FROM transaction_lines WHERE company_id = ?1 AND relation_id = ?2";
constexpr std::string_view delete_relation_sql = "DELETE FROM relations WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view exists = "SELECT COUNT(*) FROM relations WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view search_clause = "AND (name LIKE ?2 OR id LIKE ?2)";

constexpr std::array<SortColumn, 5> sort_columns{{
    {"name", "name"},
    {"telephone", "telephone"},
    {"tax_ident", "tax_ident"},
    {"email", "email"},
    {"city", "street_address_city"},
}};

// Runs the insert (or update) of the relation row: the 19 values in statement order.
sqlite::Result<std::size_t> write_relation_row(sqlite::Connection& conn, std::string_view sql, const Relation& r) {
    const std::optional<Address>& postal = r.postal_address;
    auto part = [&](std::string Address::*field) -> std::optional<std::string> {
        if (!postal) return std::nullopt;
        return (*postal).*field;
    };
    return conn.execute(sql, r.company_id, r.id, r.name, r.contact, r.telephone, r.fax, r.email, r.website,
                        r.commerce_nr, r.tax_registration_country, r.tax_ident, r.street_address.street,
                        r.street_address.city, r.street_address.postal_code, r.street_address.country,
                        part(&Address::street), part(&Address::city), part(&Address::postal_code),
                        part(&Address::country));
}

core::DomainResult<void> insert_bank_accounts(sqlite::Connection& conn, const Relation& r) {
    for (const auto& account : r.bank_accounts) {
        auto changed = conn.execute(insert_bank_account, r.company_id, r.id, account.account_nr, account.bank_id);
        if (!changed) return std::unexpected(storage_error(changed.error()));
    }
    return {};
}

}  // namespace

namespace relations {

core::DomainResult<Relation> row_to_relation(const sqlite::Row& row) {
    Relation relation;
    auto postal_street = lift(row.get<std::optional<std::string>>("postal_address_street"));
    if (!postal_street) return std::unexpected(postal_street.error());
    if (*postal_street) {
        Address postal;
        postal.street = std::move(**postal_street);
        for (auto [column, field] : {std::pair{"postal_address_city", &Address::city},
                                     std::pair{"postal_address_postal_code", &Address::postal_code},
                                     std::pair{"postal_address_country", &Address::country}}) {
            auto value = lift(row.get<std::optional<std::string>>(column));
            if (!value) return std::unexpected(value.error());
            postal.*field = value->value_or(std::string());
        }
        relation.postal_address = std::move(postal);
    }

    for (auto [column, field] : {std::pair{"company_id", &Relation::company_id}, std::pair{"id", &Relation::id},
                                 std::pair{"name", &Relation::name}}) {
        auto value = lift(row.get<std::string>(column));
        if (!value) return std::unexpected(value.error());
        relation.*field = std::move(*value);
    }
    for (auto [column, field] :
         {std::pair{"contact", &Relation::contact}, std::pair{"telephone", &Relation::telephone},
          std::pair{"fax", &Relation::fax}, std::pair{"email", &Relation::email},
          std::pair{"website", &Relation::website}, std::pair{"commerce_nr", &Relation::commerce_nr}}) {
        auto value = lift(row.get<std::optional<std::string>>(column));
        if (!value) return std::unexpected(value.error());
        relation.*field = std::move(*value);
    }
    auto country = lift(row.get<std::string>("tax_registration_country"));
    if (!country) return std::unexpected(country.error());
    relation.tax_registration_country = std::move(*country);
    auto tax_ident = lift(row.get<std::optional<std::string>>("tax_ident"));
    if (!tax_ident) return std::unexpected(tax_ident.error());
    relation.tax_ident = std::move(*tax_ident);

    for (auto [column, field] :
         {std::pair{"street_address_street", &Address::street}, std::pair{"street_address_city", &Address::city},
          std::pair{"street_address_postal_code", &Address::postal_code},
          std::pair{"street_address_country", &Address::country}}) {
        auto value = lift(row.get<std::string>(column));
        if (!value) return std::unexpected(value.error());
        relation.street_address.*field = std::move(*value);
    }
    return relation;
}

core::DomainResult<void> rows_to_bank_accounts(const std::vector<sqlite::Row>& rows, std::vector<BankAccount>& out) {
    for (const auto& row : rows) {
        auto account_nr = lift(row.get<std::string>("account_nr"));
        if (!account_nr) return std::unexpected(account_nr.error());
        auto bank_id = lift(row.get<std::optional<std::string>>("bank_id"));
        if (!bank_id) return std::unexpected(bank_id.error());
        out.push_back(BankAccount{std::move(*account_nr), std::move(*bank_id)});
    }
    return {};
}

}  // namespace relations

namespace {

// The relation's bank accounts read on a connection the caller already holds.
core::DomainResult<std::vector<BankAccount>> bank_accounts_on(sqlite::Connection& conn, std::string_view company_id,
                                                              std::string_view relation_id) {
    auto rows = conn.query(bank_accounts_sql, company_id, relation_id);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    std::vector<BankAccount> accounts;
    accounts.reserve(rows->size());
    if (auto done = relations::rows_to_bank_accounts(*rows, accounts); !done) return std::unexpected(done.error());
    return accounts;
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
    const std::string_view clause = search ? search_clause : std::string_view();
    const std::string pattern = search ? "%" + *search + "%" : std::string();
    const std::string_view column = sort_column(params.sort_by, sort_columns, "id");
    const std::string_view direction = to_sql(sort_direction(params.sort_dir, SortDirection::Ascending, "desc"));
    const std::string count_sql = "SELECT COUNT(*) FROM relations WHERE company_id = ?1 " + std::string(clause);
    const std::string page_sql = "SELECT * FROM relations WHERE company_id = ?1 " + std::string(clause) + " ORDER BY " +
                                 std::string(column) + " " + std::string(direction) + " LIMIT ?3 OFFSET ?4";

    PaginatedResult<Relation> result;
    result.page = params.page;
    result.per_page = params.per_page;
    // One connection serves the count, the page and every relation's bank accounts.
    auto conn = pool_->acquire();
    if (!conn) return std::unexpected(storage_error(conn.error()));
    auto count_row = search ? (*conn)->query_optional(count_sql, company_id, pattern)
                            : (*conn)->query_optional(count_sql, company_id);
    if (!count_row) return std::unexpected(storage_error(count_row.error()));
    auto total = count_value(*count_row);
    if (!total) return std::unexpected(total.error());
    result.total = *total;
    auto rows =
        (*conn)->query(page_sql, company_id, pattern, static_cast<std::int64_t>(params.per_page), page_offset(params));
    if (!rows) return std::unexpected(storage_error(rows.error()));
    result.items.reserve(rows->size());
    for (const auto& row : *rows) {
        auto relation = relations::row_to_relation(row);
        if (!relation) return std::unexpected(relation.error());
        auto accounts = bank_accounts_on(**conn, company_id, relation->id);
        if (!accounts) return std::unexpected(accounts.error());
        relation->bank_accounts = std::move(*accounts);
        result.items.push_back(std::move(*relation));
    }
    return result;
}

core::DomainResult<void> RelationRepository::create_relation(const Relation& relation) const {
    auto conn = pool_->acquire();
    if (!conn) return std::unexpected(storage_error(conn.error()));
    auto tx = sqlite::Transaction::begin_immediate(**conn);
    if (!tx) return std::unexpected(storage_error(tx.error()));
    // Any failure returns before commit; the transaction's destructor rolls everything back.
    auto inserted = write_relation_row(tx->connection(), insert_relation, relation);
    if (!inserted) return std::unexpected(storage_error(inserted.error()));
    if (auto accounts = insert_bank_accounts(tx->connection(), relation); !accounts)
        return std::unexpected(accounts.error());
    auto committed = tx->commit();
    if (!committed) return std::unexpected(storage_error(committed.error()));
    return {};
}

core::DomainResult<void> RelationRepository::update_relation(const Relation& relation) const {
    auto conn = pool_->acquire();
    if (!conn) return std::unexpected(storage_error(conn.error()));
    auto tx = sqlite::Transaction::begin_immediate(**conn);
    if (!tx) return std::unexpected(storage_error(tx.error()));
    auto updated = write_relation_row(tx->connection(), update_relation_sql, relation);
    if (!updated) return std::unexpected(storage_error(updated.error()));
    auto removed = tx->connection().execute(delete_bank_accounts, relation.company_id, relation.id);
    if (!removed) return std::unexpected(storage_error(removed.error()));
    if (auto accounts = insert_bank_accounts(tx->connection(), relation); !accounts)
        return std::unexpected(accounts.error());
    auto committed = tx->commit();
    if (!committed) return std::unexpected(storage_error(committed.error()));
    return {};
}

core::DomainResult<void> RelationRepository::delete_relation(std::string_view company_id, std::string_view id) const {
    // relation_id of transaction_lines has no foreign key, so only the guard keeps a line from
    // naming a deleted relation.
    return support::delete_unreferenced(
        *pool_, {count_lines, delete_relation_sql, "relation", "transaction lines reference it"}, company_id, id);
}

core::DomainResult<bool> RelationRepository::relation_exists(std::string_view company_id, std::string_view id) const {
    return support::counts_any(*pool_, exists, company_id, id);
}

}  // namespace storage_sqlite
