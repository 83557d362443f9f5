#include "modules/ledger/public/master_data.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "http/error.hpp"
#include "modules/ledger/master_rows.hpp"
#include "sql/repository_support.hpp"

namespace ledger {

namespace {

using core::DomainResult;
using storage_sqlite::support::count_value;
using storage_sqlite::support::lift;

constexpr std::string_view account_exists_sql =
    "SELECT COUNT(*) FROM ledger_accounts WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view insert_account_sql =
    "INSERT INTO ledger_accounts (company_id, id, description, account_type, category, rgs_code) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6)";
constexpr std::string_view journal_exists_sql = "SELECT COUNT(*) FROM journals WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view insert_journal_sql =
    "INSERT INTO journals (company_id, id, description, journal_type) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view relation_lines_sql =
    "SELECT COUNT(*) FROM transaction_lines WHERE company_id = ?1 AND relation_id = ?2";

std::atomic<MasterDataGate> registered_gate{nullptr};

std::mutex appliers_mutex;
// The ledger's own master data comes with its appliers; other owners register theirs.
std::map<std::string, MasterDataApplier, std::less<>>& appliers() {
    static std::map<std::string, MasterDataApplier, std::less<>> registered{
        {"ledger_account", &master_rows::apply_account_change},
        {"journal", &master_rows::apply_journal_change},
    };
    return registered;
}

DomainResult<bool> counts_any_on(sqlite::Connection& connection, std::string_view sql, std::string_view company_id,
                                 std::string_view id) {
    auto row = lift(connection.query_optional(sql, company_id, id));
    if (!row) return std::unexpected(row.error());
    auto count = count_value(*row);
    if (!count) return std::unexpected(count.error());
    return *count > 0;
}

}  // namespace

MasterDataGate register_master_data_gate(MasterDataGate gate) noexcept { return registered_gate.exchange(gate); }

DomainResult<GateOutcome> gate_master_data_change(sqlite::Pool& pool, const MasterDataChange& change) {
    if (const MasterDataGate gate = registered_gate.load()) return gate(pool, change);
    return GateOutcome{};
}

void register_master_data_applier(std::string entity_type, MasterDataApplier applier) {
    const std::lock_guard lock(appliers_mutex);
    appliers()[std::move(entity_type)] = std::move(applier);
}

DomainResult<void> apply_master_data_change(sqlite::Connection& connection, const MasterDataChange& change) {
    MasterDataApplier applier;
    {
        const std::lock_guard lock(appliers_mutex);
        auto found = appliers().find(change.entity_type);
        if (found != appliers().end()) applier = found->second;
    }
    if (!applier) return std::unexpected(core::DomainError::validation("error.approval.no_applier"));
    return applier(connection, change);
}

DomainResult<CreatedCounts> create_missing_accounts(sqlite::Connection& connection,
                                                    std::span<const AccountDraft> accounts) {
    CreatedCounts counts;
    for (const auto& account : accounts) {
        auto exists = counts_any_on(connection, account_exists_sql, account.company_id, account.id);
        if (!exists) return std::unexpected(exists.error());
        if (*exists) {
            ++counts.skipped_existing;
            continue;
        }
        auto inserted = lift(connection.execute(insert_account_sql, account.company_id, account.id, account.description,
                                                account.account_type, account.category, account.rgs_code));
        if (!inserted) return std::unexpected(inserted.error());
        ++counts.created;
    }
    return counts;
}

DomainResult<CreatedCounts> create_missing_journals(sqlite::Connection& connection,
                                                    std::span<const JournalDraft> journals) {
    CreatedCounts counts;
    for (const auto& journal : journals) {
        auto exists = counts_any_on(connection, journal_exists_sql, journal.company_id, journal.id);
        if (!exists) return std::unexpected(exists.error());
        if (*exists) {
            ++counts.skipped_existing;
            continue;
        }
        auto inserted = lift(connection.execute(insert_journal_sql, journal.company_id, journal.id, journal.description,
                                                journal.journal_type));
        if (!inserted) return std::unexpected(inserted.error());
        ++counts.created;
    }
    return counts;
}

DomainResult<bool> account_exists(sqlite::Connection& connection, std::string_view company_id,
                                  std::string_view account_id) {
    return counts_any_on(connection, account_exists_sql, company_id, account_id);
}

DomainResult<bool> journal_exists(sqlite::Connection& connection, std::string_view company_id,
                                  std::string_view journal_id) {
    return counts_any_on(connection, journal_exists_sql, company_id, journal_id);
}

DomainResult<void> require_account(sqlite::Connection& connection, std::string_view company_id, std::string_view member,
                                   std::string_view account_id) {
    auto exists = account_exists(connection, company_id, account_id);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return std::unexpected(api::unknown_reference(member, account_id));
    return {};
}

DomainResult<void> require_journal(sqlite::Connection& connection, std::string_view company_id, std::string_view member,
                                   std::string_view journal_id) {
    auto exists = journal_exists(connection, company_id, journal_id);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return std::unexpected(api::unknown_reference(member, journal_id));
    return {};
}

DomainResult<void> require_account(sqlite::Pool& pool, std::string_view company_id, std::string_view member,
                                   std::string_view account_id) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    return require_account(**connection, company_id, member, account_id);
}

DomainResult<void> require_journal(sqlite::Pool& pool, std::string_view company_id, std::string_view member,
                                   std::string_view journal_id) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    return require_journal(**connection, company_id, member, journal_id);
}

DomainResult<void> require_named_accounts(sqlite::Pool& pool, std::string_view company_id,
                                          std::span<const NamedAccount> members) {
    for (const NamedAccount& named : members) {
        if (!*named.account || (*named.account)->empty()) continue;
        if (auto known = require_account(pool, company_id, named.member, **named.account); !known) return known;
    }
    return {};
}

DomainResult<std::int64_t> lines_naming_relation(sqlite::Connection& connection, std::string_view company_id,
                                                 std::string_view relation_id) {
    auto row = lift(connection.query_optional(relation_lines_sql, company_id, relation_id));
    if (!row) return std::unexpected(row.error());
    return count_value(*row);
}

}  // namespace ledger
