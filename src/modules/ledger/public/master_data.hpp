#pragma once
// The books' master data: the one approval gate every master-data change passes before it is
// written (companies, relations, ledger accounts, journals), and the creation of accounts and
// journals in bulk (templates, imports, closes) on the caller's write transaction.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace ledger {

// One master-data change offered to the approval rules; views stay valid for the call only.
struct MasterDataChange {
    std::string_view company_id = {};   // whose rules judge it ("default" for the companies themselves)
    std::string_view entity_type = {};  // "company", "relation", "ledger_account", "journal"
    std::string_view operation = {};    // "create", "update" or "delete"
    std::optional<std::string_view> entity_id = {};
    std::string_view payload = {};                 // the JSON text an approver would apply; empty when there is none
    std::optional<std::string> requested_by = {};  // the verified caller who asks for it
};

// The gate's verdict: proceed, or held as the pending change `pending_change_id`.
struct GateOutcome {
    std::optional<std::string> pending_change_id;

    // Returns true when the change may be written now.
    [[nodiscard]] bool proceeds() const noexcept { return !pending_change_id.has_value(); }
};

// What the approvals subsystem registers to judge changes; must be thread-safe and never throw.
// It records what it holds before it answers; an error means the change could not be judged and
// is refused.
using MasterDataGate = core::DomainResult<GateOutcome> (*)(sqlite::Pool& pool, const MasterDataChange& change);

// Installs `gate` as the judge of every master-data change and returns the one it replaces
// (nullptr: none). nullptr restores the default. Meant for start-up and tests; thread-safe.
MasterDataGate register_master_data_gate(MasterDataGate gate) noexcept;

// Offers the change to the registered gate. Without one no rule can hold a change: it proceeds
// and nothing is recorded. The gate's error when it cannot judge the change (the caller refuses
// the change with it: a gate fails closed); thread-safe.
[[nodiscard]] core::DomainResult<GateOutcome> gate_master_data_change(sqlite::Pool& pool,
                                                                      const MasterDataChange& change);

// Carries out an approved change of one kind of master data with all its fields, through the
// owning module's own rules, on the caller's connection inside its IMMEDIATE write transaction
// (never through the pool, whose other connections would wait on that lock). An error refuses the
// change; the caller rolls back.
using MasterDataApplier =
    std::function<core::DomainResult<void>(sqlite::Connection& connection, const MasterDataChange& change)>;

// Registers the applier of `entity_type`, replacing an earlier one; the module owning that master
// data calls it at start-up. Thread-safe.
void register_master_data_applier(std::string entity_type, MasterDataApplier applier);

// Applies the change through the applier of its entity type; Validation
// "error.approval.no_applier" when none is registered. Thread-safe.
[[nodiscard]] core::DomainResult<void> apply_master_data_change(sqlite::Connection& connection,
                                                                const MasterDataChange& change);

// How many rows a bulk creation wrote and how many it found already there.
struct CreatedCounts {
    std::int64_t created = 0;
    std::int64_t skipped_existing = 0;
};

// An account to create as its source names it: the type is text, and the books' table refuses one
// it does not know (Storage carrying SQLite's CHECK message), as outside input (a template file)
// must be judged.
struct AccountDraft {
    std::string company_id;
    std::string id;
    std::string description;
    std::string account_type;  // "Balance" or "ProfitLoss"
    std::optional<std::string> category = {};
    std::optional<std::string> rgs_code = {};
};

// A journal to create as its source names it; the type text is judged as AccountDraft's.
struct JournalDraft {
    std::string company_id;
    std::string id;
    std::string description;
    std::string journal_type;  // "Opening", "Purchase", "Sales", "Bank", "Cash" or "Memorial"
};

// Inserts each account (its own company_id) whose id its company does not have yet, in order,
// on the caller's connection inside its write transaction; existing rows are left as they are.
// Storage on the first failing statement (the caller rolls back).
[[nodiscard]] core::DomainResult<CreatedCounts> create_missing_accounts(sqlite::Connection& connection,
                                                                        std::span<const AccountDraft> accounts);

// As create_missing_accounts, for journals.
[[nodiscard]] core::DomainResult<CreatedCounts> create_missing_journals(sqlite::Connection& connection,
                                                                        std::span<const JournalDraft> journals);

// Returns whether the company has the account, read on the caller's connection; Storage on failure.
[[nodiscard]] core::DomainResult<bool> account_exists(sqlite::Connection& connection, std::string_view company_id,
                                                      std::string_view account_id);

// Returns whether the company has the journal, read on the caller's connection; Storage on failure.
[[nodiscard]] core::DomainResult<bool> journal_exists(sqlite::Connection& connection, std::string_view company_id,
                                                      std::string_view journal_id);

// Returns nothing when the company has the account, else the refusal of a write naming it at
// `member` (api::unknown_reference); read on the caller's connection; Storage on failure.
[[nodiscard]] core::DomainResult<void> require_account(sqlite::Connection& connection, std::string_view company_id,
                                                       std::string_view member, std::string_view account_id);

// As require_account, for a journal.
[[nodiscard]] core::DomainResult<void> require_journal(sqlite::Connection& connection, std::string_view company_id,
                                                       std::string_view member, std::string_view journal_id);

// As require_account and require_journal, read on a connection of the pool's own.
[[nodiscard]] core::DomainResult<void> require_account(sqlite::Pool& pool, std::string_view company_id,
                                                       std::string_view member, std::string_view account_id);
[[nodiscard]] core::DomainResult<void> require_journal(sqlite::Pool& pool, std::string_view company_id,
                                                       std::string_view member, std::string_view journal_id);

// The one rule for an id a write names: it names the company's row of exactly that id, else,
// when no row has that id, the row whose id is the text without its surrounding white space (a
// journal stored as " VK" stays reachable as written, " 4010 " finds 4010). Each returns the
// id of the row named, the one to store, or the refusal of a write naming it at `member`
// (api::unknown_reference) when neither is a row; read on the caller's connection (or one of
// the pool's own); Storage on failure.
[[nodiscard]] core::DomainResult<std::string> resolve_account(sqlite::Connection& connection,
                                                              std::string_view company_id, std::string_view member,
                                                              std::string_view account_id);
[[nodiscard]] core::DomainResult<std::string> resolve_journal(sqlite::Connection& connection,
                                                              std::string_view company_id, std::string_view member,
                                                              std::string_view journal_id);
[[nodiscard]] core::DomainResult<std::string> resolve_account(sqlite::Pool& pool, std::string_view company_id,
                                                              std::string_view member, std::string_view account_id);
[[nodiscard]] core::DomainResult<std::string> resolve_journal(sqlite::Pool& pool, std::string_view company_id,
                                                              std::string_view member, std::string_view journal_id);

// Rewrites, by the rule of resolve_account, the booking's journal and each line's account and
// relation that name no row as written but one without their surrounding white space to that
// row's id; an id that names neither is left for the writer to refuse. Storage on failure.
[[nodiscard]] core::DomainResult<void> resolve_booking_ids(sqlite::Pool& pool, Transaction& booking);

// Returns nothing when the company has the account and it is of `type`, else the refusal of a
// write naming it at `member`: api::unknown_reference for an account the company lacks,
// api::wrong_kind_of_reference for one of the other type. Storage on failure.
[[nodiscard]] core::DomainResult<void> require_account_of_type(sqlite::Pool& pool, std::string_view company_id,
                                                               std::string_view member, std::string_view account_id,
                                                               AccountType type);

// Returns nothing when the company has the journal and it is of one of `types`, else the refusal
// of a write naming it at `member` as require_account_of_type's. Storage on failure.
[[nodiscard]] core::DomainResult<void> require_journal_of_types(sqlite::Pool& pool, std::string_view company_id,
                                                                std::string_view member, std::string_view journal_id,
                                                                std::span<const JournalType> types);

// As require_account_of_type and require_journal_of_types, the row found by the rule of
// resolve_account: each returns the id of the row named, the one to store.
[[nodiscard]] core::DomainResult<std::string> resolve_account_of_type(sqlite::Pool& pool, std::string_view company_id,
                                                                      std::string_view member,
                                                                      std::string_view account_id, AccountType type);
[[nodiscard]] core::DomainResult<std::string> resolve_journal_of_types(sqlite::Pool& pool, std::string_view company_id,
                                                                       std::string_view member,
                                                                       std::string_view journal_id,
                                                                       std::span<const JournalType> types);

// One account member of a write: its member name, the account it names where it names one, and
// the type of account the member takes (none: either).
struct NamedAccount {
    std::string_view member;
    std::optional<std::string>* account;
    std::optional<AccountType> type = std::nullopt;
};
// As resolve_account (resolve_account_of_type for a member that takes one type) for each member
// in turn, each text rewritten to the id of the row it names, the first refusal answered (the
// texts before it already rewritten); an absent or empty text names no account and passes.
[[nodiscard]] core::DomainResult<void> resolve_named_accounts(sqlite::Pool& pool, std::string_view company_id,
                                                              std::span<const NamedAccount> members);

// Reads whether the company has the relation, on the caller's connection (inside its
// transaction); handed over by the relations module, which owns them and builds on the ledger.
// Storage on failure.
using RelationReader = core::DomainResult<bool> (*)(sqlite::Connection& connection, std::string_view company_id,
                                                    std::string_view relation_id);

// Installs the reader and returns the one it replaces (nullptr: none; until one is installed a
// write naming a relation fails rather than store one no relation of its company answers to).
// Thread-safe.
RelationReader register_relation_reader(RelationReader reader) noexcept;

// Returns nothing when the company has the relation, else the refusal of a write naming it at
// `member` (api::unknown_reference); read on the caller's connection; Storage on failure.
[[nodiscard]] core::DomainResult<void> require_relation(sqlite::Connection& connection, std::string_view company_id,
                                                        std::string_view member, std::string_view relation_id);

// As require_relation, read on a connection of the pool's own.
[[nodiscard]] core::DomainResult<void> require_relation(sqlite::Pool& pool, std::string_view company_id,
                                                        std::string_view member, std::string_view relation_id);

// As resolve_account, for a relation (asked of the relation reader).
[[nodiscard]] core::DomainResult<std::string> resolve_relation(sqlite::Connection& connection,
                                                               std::string_view company_id, std::string_view member,
                                                               std::string_view relation_id);
[[nodiscard]] core::DomainResult<std::string> resolve_relation(sqlite::Pool& pool, std::string_view company_id,
                                                               std::string_view member, std::string_view relation_id);

// The stored lines of a company that name one relation the company does not have.
struct UnknownRelationLines {
    std::string relation_id;
    std::int64_t lines = 0;
    std::int64_t first_transaction_id = 0;  // the lowest booking holding such a line
};

// Returns, by relation id, the company's lines that name a relation it does not have (asked of
// the relation reader): stored before every booking road asked, they are open items no relation
// of the company reaches. Storage on failure; Internal while no reader is installed.
[[nodiscard]] core::DomainResult<std::vector<UnknownRelationLines>> lines_naming_unknown_relations(
    sqlite::Pool& pool, std::string_view company_id);

// Counts the transaction lines that name the relation, on the caller's connection (a relation
// delete counts them under its own write lock); Storage on failure.
[[nodiscard]] core::DomainResult<std::int64_t> lines_naming_relation(sqlite::Connection& connection,
                                                                     std::string_view company_id,
                                                                     std::string_view relation_id);

}  // namespace ledger
