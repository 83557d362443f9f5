#pragma once
// The journals of a company (table journals), kept by the ledger with the rest of the books. A
// change passes the master-data gate (master_data.hpp) first; that is the caller's step.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace ledger {

using ledger::Journal;

namespace journals {
// Decodes a journals row; an unknown type is Storage "Unknown journal type in DB: <text>".
[[nodiscard]] core::DomainResult<Journal> row_to_journal(const sqlite::Row& row);
}  // namespace journals

// The journals of a company. Every operation takes its own pooled connection; safe to call from
// many threads at once.
class JournalRepository {
public:
    explicit JournalRepository(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}

    // Returns the journal, or nullopt when absent; Storage on failure.
    [[nodiscard]] core::DomainResult<std::optional<Journal>> get_journal(std::string_view company_id,
                                                                         std::string_view id) const;
    // Returns the company's journals ordered by id; Storage on failure, no partial list.
    [[nodiscard]] core::DomainResult<std::vector<Journal>> list_journals(std::string_view company_id) const;
    // Inserts the journal; an existing key or unknown company is Storage with SQLite's message.
    [[nodiscard]] core::DomainResult<void> create_journal(const Journal& journal) const;
    // Rewrites description and type; NotFound ("Journal") when no row matches; Storage on failure.
    [[nodiscard]] core::DomainResult<void> update_journal(const Journal& journal) const;
    // Deletes the journal unless transactions use it (Validation "Cannot delete journal '<id>':
    // <n> transactions exist"), NotFound ("Journal") when there is none; the count and the delete
    // share one immediate transaction.
    [[nodiscard]] core::DomainResult<void> delete_journal(std::string_view company_id, std::string_view id) const;

protected:
    std::shared_ptr<sqlite::Pool> pool_;
};

}  // namespace ledger
