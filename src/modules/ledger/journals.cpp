/*
 * Serves journal records per company from a connection pool. The reads run one query and map its
 * rows to records; create, update and delete borrow a connection and hand the work to master_rows.
 * Only the delete opens a transaction here. Storage errors are lifted into domain errors, and a
 * failed step returns at once.
 */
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

}  // namespace

namespace journals {

DomainResult<Journal> row_to_journal(const sqlite::Row& row) { return lift(sql::read_row<Journal>(row)); }

}  // namespace journals

DomainResult<std::optional<Journal>> JournalRepository::get_journal(std::string_view company_id,
                                                                    std::string_view id) const {
    auto row = lift(pool_->query_optional(get_journal_sql, company_id, id));
    // An error here is a failed query. A journal that does not exist is no error: it stays an
    // empty optional and goes on to the mapping below.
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
    auto conn = lift(pool_->acquire());
    if (!conn) return std::unexpected(conn.error());
    // The write lock is taken before the questions, as for an account.
    auto transaction = lift(sqlite::Transaction::begin_immediate(**conn));
    if (!transaction) return std::unexpected(transaction.error());
    // Runs on the transaction's own connection, so the delete is part of it. A refused or failed
    // delete returns before the commit, and its error reaches the caller as it is.
    if (auto deleted = master_rows::delete_journal(transaction->connection(), company_id, id); !deleted) return deleted;
    return lift(transaction->commit());
}

}  // namespace ledger
