#include "modules/ledger/public/journals.hpp"

#include <utility>

#include "modules/ledger/master_rows.hpp"
#include "modules/ledger/public/records.hpp"
#include "modules/ledger/record_columns.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace ledger {

namespace {

using core::DomainError;
using core::DomainResult;
using storage_sqlite::support::lift;

constexpr std::string_view get_journal_sql = "SELECT * FROM journals WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view list_journals_sql = "SELECT * FROM journals WHERE company_id = ?1 ORDER BY id";
constexpr std::string_view count_journal_use =
    "SELECT COUNT(*) FROM transactions WHERE company_id = ?1 AND journal_id = ?2";
constexpr std::string_view delete_journal_sql = "DELETE FROM journals WHERE company_id = ?1 AND id = ?2";

}  // namespace

namespace journals {

DomainResult<Journal> row_to_journal(const sqlite::Row& row) { return lift(sql::read_row<Journal>(row)); }

}  // namespace journals

DomainResult<std::optional<Journal>> JournalRepository::get_journal(std::string_view company_id,
                                                                    std::string_view id) const {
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
    auto conn = lift(pool_->acquire());
    if (!conn) return std::unexpected(conn.error());
    return master_rows::insert_journal(**conn, journal);
}

DomainResult<void> JournalRepository::update_journal(const Journal& journal) const {
    auto conn = lift(pool_->acquire());
    if (!conn) return std::unexpected(conn.error());
    return master_rows::update_journal(**conn, journal);
}

DomainResult<void> JournalRepository::delete_journal(std::string_view company_id, std::string_view id) const {
    return storage_sqlite::support::delete_unreferenced(
        *pool_, {count_journal_use, delete_journal_sql, "journal", "transactions exist", "Journal"}, company_id, id);
}

}  // namespace ledger
