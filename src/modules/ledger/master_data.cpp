/*
 * Answers whether accounts, journals and relations exist for a company, turns ids as sent into the
 * ids stored, and routes master data changes to the code that carries them out. The require
 * functions only check, while the resolve functions return the id to use, which may differ from
 * the text sent. Pool overloads borrow a connection and hand over to the connection overloads, so
 * a caller inside a transaction should pass its own connection. Three pieces of process-wide state
 * are filled by registration: the gate, the relation reader and the map of appliers, the last
 * guarded by a mutex.
 */
#include "modules/ledger/public/master_data.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "core/hook.hpp"
#include "http/error.hpp"
#include "modules/ledger/master_rows.hpp"
#include "shared/named_ids.hpp"
#include "sql/repository_support.hpp"

namespace ledger {

namespace {

using core::DomainResult;
using storage_sqlite::support::count_value;
using storage_sqlite::support::lift;

// COUNT(*) yields one row even when nothing matches, so a missing account reads as 0 and not as an
// absent row.
constexpr std::string_view account_exists_sql =
    "SELECT COUNT(*) FROM ledger_accounts WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view insert_account_sql =
    "INSERT INTO ledger_accounts (company_id, id, description, account_type, category, rgs_code) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6)";
constexpr std::string_view account_type_sql =
    "SELECT account_type FROM ledger_accounts WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view journal_type_sql = "SELECT journal_type FROM journals WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view journal_exists_sql = "SELECT COUNT(*) FROM journals WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view insert_journal_sql =
    "INSERT INTO journals (company_id, id, description, journal_type) VALUES (?1, ?2, ?3, ?4)";
// One row per distinct relation id: the id, the number of lines that carry it and the lowest
// transaction id among them. The CAST lets the id be read as a string whatever type SQLite stored
// it with. Lines with a null or empty relation name nobody and are left out.
constexpr std::string_view named_relations_sql =
    "SELECT CAST(relation_id AS TEXT), COUNT(*), MIN(transaction_id) FROM transaction_lines WHERE company_id = ?1 AND "
    "relation_id IS NOT NULL AND relation_id <> '' GROUP BY relation_id ORDER BY relation_id";
constexpr std::string_view relation_lines_sql =
    "SELECT COUNT(*) FROM transaction_lines WHERE company_id = ?1 AND relation_id = ?2";

// Null means that no gate is registered. Being atomic, it can be swapped while other threads ask
// for it, without a lock.
std::atomic<MasterDataGate> registered_gate{nullptr};

// The answer while no reader is installed is an error, not "does not exist". A missing
// registration therefore shows up as an internal error and is not mistaken for a wrong id in the
// caller's input.
core::DomainError no_relation_reader() { return core::DomainError::internal("the relations cannot be read"); }

// constinit makes this ready before any dynamic initializer runs, so a reader installed during
// static initialization of another source file is not overwritten later.
constinit core::Hook<RelationReader> relation_reader{&no_relation_reader};

// Guards the map that appliers() returns. That function takes no lock itself, so its callers must
// hold this mutex for as long as they use the reference or an iterator into it.
std::mutex appliers_mutex;
// The ledger's own master data comes with its appliers; other owners register theirs.
std::map<std::string, MasterDataApplier, std::less<>>& appliers() {
    // Built on the first call, which avoids any dependence on the order of static initialization.
    // The transparent std::less<> allows lookups by string view without first building a
    // std::string.
    static std::map<std::string, MasterDataApplier, std::less<>> registered{
        {"ledger_account", &master_rows::apply_account_change},
        {"journal", &master_rows::apply_journal_change},
    };
    return registered;
}

// Runs one of the COUNT(*) statements, which must take the company as ?1 and the id as ?2. The id
// is compared as given, with no trimming, so looser matching is left to the resolve functions. A
// failed read comes back as an error and never as false.
DomainResult<bool> counts_any_on(sqlite::Connection& connection, std::string_view sql, std::string_view company_id,
                                 std::string_view id) {
    auto row = lift(connection.query_optional(sql, company_id, id));
    if (!row) return std::unexpected(row.error());
    auto count = count_value(*row);
    if (!count) return std::unexpected(count.error());
    return *count > 0;
}

}  // namespace

// Returns the gate that was registered before, so a caller can put it back later. Passing null
// removes the gate.
MasterDataGate register_master_data_gate(MasterDataGate gate) noexcept { return registered_gate.exchange(gate); }

DomainResult<GateOutcome> gate_master_data_change(sqlite::Pool& pool, const MasterDataChange& change) {
    // The pointer is loaded once into a local, so a swap between the test and the call cannot turn
    // it into null. Without a gate the change gets a default GateOutcome.
    if (const MasterDataGate gate = registered_gate.load()) return gate(pool, change);
    return GateOutcome{};
}

void register_master_data_applier(std::string entity_type, MasterDataApplier applier) {
    const std::lock_guard lock(appliers_mutex);
    // A second registration for the same entity type replaces the first, and that includes the
    // built-in entries for "ledger_account" and "journal".
    appliers()[std::move(entity_type)] = std::move(applier);
}

// Looks up the applier by entity type and runs it on the caller's connection. No transaction is
// opened here, so committing or rolling back stays with the caller.
DomainResult<void> apply_master_data_change(sqlite::Connection& connection, const MasterDataChange& change) {
    MasterDataApplier applier;
    {
        // The applier is copied out and the lock released before it runs. A slow applier then does
        // not hold up others, and one that registers an applier itself does not deadlock on this
        // non-recursive mutex.
        const std::lock_guard lock(appliers_mutex);
        auto found = appliers().find(change.entity_type);
        if (found != appliers().end()) applier = found->second;
    }
    if (!applier) return std::unexpected(core::DomainError::validation("error.approval.no_applier"));
    return applier(connection, change);
}

// Inserts the drafts whose key is still free and leaves existing rows untouched, even where their
// description or type differs from the draft. The first error ends the run and discards the
// counts, while rows inserted before it remain until the caller rolls back.
DomainResult<CreatedCounts> create_missing_accounts(sqlite::Connection& connection,
                                                    std::span<const AccountDraft> accounts) {
    CreatedCounts counts;
    for (const auto& account : accounts) {
        auto exists = counts_any_on(connection, account_exists_sql, account.company_id, account.id);
        if (!exists) return std::unexpected(exists.error());
        // Rows inserted earlier in this loop are visible on the same connection, so a repeated
        // draft counts as existing. With 1100 already stored, the drafts 1000, 1000, 1100 add 1 to
        // created and 2 to skipped_existing.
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

// Follows the same steps as create_missing_accounts: the first draft for a key wins, existing
// journals are not updated, and an error leaves the earlier inserts to the caller's transaction.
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

// Three outcomes are kept apart: a storage error is passed on, a missing account becomes an
// unknown reference that names both the member and the id, and an existing one gives an empty
// success.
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
    // The first star opens the result and the second the pooled handle. The handle is a local, so
    // the connection stays borrowed until the check has returned.
    return require_account(**connection, company_id, member, account_id);
}

DomainResult<void> require_journal(sqlite::Pool& pool, std::string_view company_id, std::string_view member,
                                   std::string_view journal_id) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    return require_journal(**connection, company_id, member, journal_id);
}

namespace {

// Turns the outcome of named_ids::find into a plain id. An error passes through, an empty optional
// becomes an unknown reference quoting the id as it was sent, and a found id is moved out.
DomainResult<std::string> resolved_or_refused(DomainResult<std::optional<std::string>> found, std::string_view member,
                                              std::string_view id) {
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(api::unknown_reference(member, id));
    return std::move(**found);
}

}  // namespace

// The lambda answers whether one candidate id exists, and named_ids::find decides which candidates
// to ask about. Callers must store the returned id and not the one they passed in, because the two
// can differ.
DomainResult<std::string> resolve_account(sqlite::Connection& connection, std::string_view company_id,
                                          std::string_view member, std::string_view account_id) {
    return resolved_or_refused(
        named_ids::find(account_id, [&](std::string_view id) { return account_exists(connection, company_id, id); }),
        member, account_id);
}

DomainResult<std::string> resolve_journal(sqlite::Connection& connection, std::string_view company_id,
                                          std::string_view member, std::string_view journal_id) {
    return resolved_or_refused(
        named_ids::find(journal_id, [&](std::string_view id) { return journal_exists(connection, company_id, id); }),
        member, journal_id);
}

DomainResult<std::string> resolve_account(sqlite::Pool& pool, std::string_view company_id, std::string_view member,
                                          std::string_view account_id) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    return resolve_account(**connection, company_id, member, account_id);
}

DomainResult<std::string> resolve_journal(sqlite::Pool& pool, std::string_view company_id, std::string_view member,
                                          std::string_view journal_id) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    return resolve_journal(**connection, company_id, member, journal_id);
}

namespace {

// An id the rule can only answer with itself or with none the booking keeps as sent either way,
// so only a booking holding an id with blanks around it needs the read.
bool names_any_other_row(const Transaction& booking) {
    // The test looks at the text alone and needs no connection, which is what lets
    // resolve_booking_ids return before it borrows one.
    if (named_ids::may_name_another(booking.journal_id)) return true;
    return std::ranges::any_of(booking.lines, [](const TransactionLine& line) {
        return named_ids::may_name_another(line.account_id) ||
               (line.relation_id && named_ids::may_name_another(*line.relation_id));
    });
}

}  // namespace

// Rewrites the journal, account and relation ids of the booking in place. If a read fails midway,
// the ids settled before it stay rewritten, so after an error the booking should not be taken as
// the one that was sent.
DomainResult<void> resolve_booking_ids(sqlite::Pool& pool, Transaction& booking) {
    // Most bookings name their rows exactly: they are booked without the network thread reading
    // the books first (the writer finds the rows and refuses an id that names none).
    if (!names_any_other_row(booking)) return {};
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    sqlite::Connection& on = **connection;
    const std::string_view company = booking.company_id;
    // An id that names no row either way stays as sent, for the writer's own refusal.
    const auto settle = [](std::string& id, DomainResult<std::optional<std::string>> found) -> DomainResult<void> {
        if (!found) return std::unexpected(std::move(found.error()));
        // The lookup is an argument of this call and has finished by now, so overwriting the id
        // cannot pull the text away from under it. If only "700" names a row, a sent " 700 "
        // becomes "700" here.
        if (*found) id = std::move(**found);
        return {};
    };
    if (auto done = settle(
            booking.journal_id,
            named_ids::find(booking.journal_id, [&](std::string_view id) { return journal_exists(on, company, id); }));
        !done) {
        return done;
    }
    for (auto& line : booking.lines) {
        if (auto done = settle(
                line.account_id,
                named_ids::find(line.account_id, [&](std::string_view id) { return account_exists(on, company, id); }));
            !done) {
            return done;
        }
        // A relation is optional on a line. Null and empty both mean that there is none, so
        // neither is looked up.
        if (!line.relation_id || line.relation_id->empty()) continue;
        if (auto done = settle(*line.relation_id, named_ids::find(*line.relation_id,
                                                                  [&](std::string_view id) {
                                                                      return relation_reader.call(on, company, id);
                                                                  }));
            !done) {
            return done;
        }
    }
    return {};
}

// Reads the stored type in a single query, so a missing account and one of another type give
// different errors: unknown reference against wrong kind of reference. The comparison is on text,
// so the column must hold exactly what formats::to_string writes.
DomainResult<void> require_account_of_type(sqlite::Pool& pool, std::string_view company_id, std::string_view member,
                                           std::string_view account_id, AccountType type) {
    auto row = lift(pool.query_optional(account_type_sql, company_id, account_id));
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(api::unknown_reference(member, account_id));
    auto stored = lift((*row)->get_at<std::string>(0));
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (*stored != formats::to_string(type)) {
        return std::unexpected(api::wrong_kind_of_reference(member, account_id, formats::to_string(type)));
    }
    return {};
}

DomainResult<void> require_journal_of_types(sqlite::Pool& pool, std::string_view company_id, std::string_view member,
                                            std::string_view journal_id, std::span<const JournalType> types) {
    auto row = lift(pool.query_optional(journal_type_sql, company_id, journal_id));
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(api::unknown_reference(member, journal_id));
    auto stored = lift((*row)->get_at<std::string>(0));
    if (!stored) return std::unexpected(std::move(stored.error()));
    // Collects the names of the accepted types while looking for a match, and is used only when
    // none matches. An empty span of types therefore refuses any existing journal, with an empty
    // list of expected types.
    std::string expected;
    for (const JournalType type : types) {
        if (*stored == formats::to_string(type)) return {};
        // For types that print as A and B this gives "A" and then "A,B". The parentheses matter:
        // without them the first pass would append only the empty string, and the list would stay
        // empty for good.
        expected += (expected.empty() ? "" : ",") + std::string(formats::to_string(type));
    }
    return std::unexpected(api::wrong_kind_of_reference(member, journal_id, expected));
}

DomainResult<std::string> resolve_account_of_type(sqlite::Pool& pool, std::string_view company_id,
                                                  std::string_view member, std::string_view account_id,
                                                  AccountType type) {
    auto found = resolve_account(pool, company_id, member, account_id);
    if (!found) return found;
    // The kind is judged on the row found, and a refusal names the text as sent.
    auto fits = require_account_of_type(pool, company_id, member, *found, type);
    if (!fits) {
        // When the lookup returned the very text that was sent, the error already names that text
        // and can go out unchanged.
        if (*found == account_id) return std::unexpected(std::move(fits.error()));
        return std::unexpected(api::wrong_kind_of_reference(member, account_id, formats::to_string(type)));
    }
    return found;
}

DomainResult<std::string> resolve_journal_of_types(sqlite::Pool& pool, std::string_view company_id,
                                                   std::string_view member, std::string_view journal_id,
                                                   std::span<const JournalType> types) {
    auto found = resolve_journal(pool, company_id, member, journal_id);
    if (!found) return found;
    auto fits = require_journal_of_types(pool, company_id, member, *found, types);
    if (!fits) {
        if (*found == journal_id) return std::unexpected(std::move(fits.error()));
        std::string expected;
        for (const JournalType type : types) {
            expected += (expected.empty() ? "" : ",") + std::string(formats::to_string(type));
        }
        // Here the id found differs from the one sent, so the message is built anew around
        // journal_id, the text the sender will recognise. The list of types is put together as in
        // require_journal_of_types.
        return std::unexpected(api::wrong_kind_of_reference(member, journal_id, expected));
    }
    return found;
}

// Resolves a group of optional account fields through the pointers in the span and writes each id
// found back into its field. It stops at the first refusal, by which time earlier fields may
// already be rewritten.
DomainResult<void> resolve_named_accounts(sqlite::Pool& pool, std::string_view company_id,
                                          std::span<const NamedAccount> members) {
    for (const NamedAccount& named : members) {
        // A field that is unset or empty names no account and stays as it is; making a field
        // mandatory is up to the caller.
        if (!*named.account || (*named.account)->empty()) continue;
        // With a type given, the account must exist and also be of that type; without one,
        // existing is enough.
        auto found = named.type ? resolve_account_of_type(pool, company_id, named.member, **named.account, *named.type)
                                : resolve_account(pool, company_id, named.member, **named.account);
        if (!found) return std::unexpected(std::move(found.error()));
        **named.account = std::move(*found);
    }
    return {};
}

// The reader installed here answers for require_relation, resolve_relation, resolve_booking_ids
// and lines_naming_unknown_relations, so it has to be in place before those are used.
RelationReader register_relation_reader(RelationReader reader) noexcept { return relation_reader.install(reader); }

// Relations are not looked up with SQL of this module. The registered reader answers on the same
// connection, so it sees what the caller's open transaction has written so far.
DomainResult<void> require_relation(sqlite::Connection& connection, std::string_view company_id,
                                    std::string_view member, std::string_view relation_id) {
    auto exists = relation_reader.call(connection, company_id, relation_id);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return std::unexpected(api::unknown_reference(member, relation_id));
    return {};
}

DomainResult<void> require_relation(sqlite::Pool& pool, std::string_view company_id, std::string_view member,
                                    std::string_view relation_id) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    return require_relation(**connection, company_id, member, relation_id);
}

DomainResult<std::string> resolve_relation(sqlite::Connection& connection, std::string_view company_id,
                                           std::string_view member, std::string_view relation_id) {
    return resolved_or_refused(
        named_ids::find(relation_id,
                        [&](std::string_view id) { return relation_reader.call(connection, company_id, id); }),
        member, relation_id);
}

DomainResult<std::string> resolve_relation(sqlite::Pool& pool, std::string_view company_id, std::string_view member,
                                           std::string_view relation_id) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    return resolve_relation(**connection, company_id, member, relation_id);
}

// Finds relation ids that are used on transaction lines but unknown to the relation reader. After
// the grouped query it asks the reader once per distinct id, so the cost grows with the number of
// relations used and not with the number of lines.
DomainResult<std::vector<UnknownRelationLines>> lines_naming_unknown_relations(sqlite::Pool& pool,
                                                                               std::string_view company_id) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto rows = lift((*connection)->query(named_relations_sql, company_id));
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<UnknownRelationLines> unknown;
    for (const auto& row : *rows) {
        auto relation = lift(row.get_at<std::string>(0));
        auto lines = lift(row.get_at<std::int64_t>(1));
        auto first = lift(row.get_at<std::int64_t>(2));
        if (!relation) return std::unexpected(std::move(relation.error()));
        if (!lines) return std::unexpected(std::move(lines.error()));
        if (!first) return std::unexpected(std::move(first.error()));
        auto exists = relation_reader.call(**connection, company_id, *relation);
        if (!exists) return std::unexpected(std::move(exists.error()));
        // If relation 7 is unknown and stands on three lines of transactions 12, 15 and 15, the
        // entry is {"7", 3, 12}. The id is moved only here, after the reader has used it.
        if (!*exists) unknown.push_back({std::move(*relation), *lines, *first});
    }
    return unknown;
}

// Counts the lines that hold exactly this relation id, giving 0 when there are none. It does not
// ask whether the relation itself exists.
DomainResult<std::int64_t> lines_naming_relation(sqlite::Connection& connection, std::string_view company_id,
                                                 std::string_view relation_id) {
    auto row = lift(connection.query_optional(relation_lines_sql, company_id, relation_id));
    if (!row) return std::unexpected(row.error());
    return count_value(*row);
}

}  // namespace ledger
