#pragma once
// The ledger integrity check: every stored line of a company added up by side, the difference
// (debit minus credit) and the time of the check kept in two settings rows of that company, and
// the totals the ledger keeps per period compared with the lines, the bookings stored in a
// journal the company does not have and the lines naming a relation it does not have.

#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/reads.hpp"
#include "sql/pool.hpp"

namespace routes::integrity {

// The debit and credit totals of a company's lines.
struct LedgerTotals {
    core::Decimal debit;
    core::Decimal credit;
};

// Runs SQLite's quick check over the whole database file and returns the problems it names (at
// most ten; a check that cannot run is its own problem), empty when the file is sound; each
// problem is logged at ERROR, and the verdict ("ok" or the problems) with its time is kept in
// company "default"'s settings "monitor.quick_check" and "monitor.quick_check_at" for the monitor.
// The finding is noted for the file (sqlite::note_file_check): damage stops every write, as the
// start's check does, logged at ERROR once. Storage when no connection can be had. Reads every
// page: blocking.
[[nodiscard]] core::DomainResult<std::vector<std::string>> check_database(sqlite::Pool& pool);

// Checks one company: sums its lines, writes "integrity_last_check" and "integrity_off_amount"
// and logs a warning when the difference is not zero. Returns debit minus credit; Storage with
// the database text when a statement fails (what was written before stays), Validation when a
// total leaves the decimal range. Thread-safe.
[[nodiscard]] core::DomainResult<core::Decimal> check_company(sqlite::Pool& pool, std::string_view company_id);

// Compares the company's kept per-period totals with its lines: each group that differs is
// logged as a warning and the company's totals are no longer read (reports go to the lines
// until they are built again). Returns the number of groups that differ; Storage on failure.
// check_company runs it after the sums. Thread-safe.
[[nodiscard]] core::DomainResult<std::size_t> check_kept_totals(sqlite::Pool& pool, std::string_view company_id);

// Returns the company's bookings stored in a journal it does not have (the journal list and the
// audit file pass them by), each logged as a warning; Storage on failure. Thread-safe.
[[nodiscard]] core::DomainResult<std::vector<::ledger::reads::StrayBooking>> check_journals(
    sqlite::Pool& pool, std::string_view company_id);

// Returns the company's lines naming a relation it does not have, by relation, each logged as a
// warning; Storage on failure. Thread-safe.
[[nodiscard]] core::DomainResult<std::vector<::ledger::UnknownRelationLines>> check_relations(
    sqlite::Pool& pool, std::string_view company_id);

// What a check of one company on demand found: the file's problems first, then the company's sums
// stray bookings and lines naming unknown relations as far as they could be read.
struct CompanyCheck {
    core::Decimal off_amount;
    // Only when the file is sound, the sums were read and debit equals credit.
    bool balanced = false;
    std::vector<::ledger::reads::StrayBooking> stray_bookings;
    std::vector<::ledger::UnknownRelationLines> unknown_relation_lines;
    // What the check of the file names, then each part of the company's check that could not be
    // read because of it ("the sums of company 'x' could not be read: ...").
    std::vector<std::string> database_problems;
};

// Checks the database file (check_database), then the company (check_company, check_journals,
// check_relations).
// On a file found damaged a part of the company's check that fails is named among the
// database_problems instead of failing the whole: the damage is the finding. On a sound file a
// failing part is the error (Storage, Validation as check_company gives them).
[[nodiscard]] core::DomainResult<CompanyCheck> check_company_now(sqlite::Pool& pool, std::string_view company_id);

// Checks every company one after the other (check_company, check_journals, check_relations);
// failures are logged and the pass goes on. Never fails; thread-safe. The daily background loop's work.
void check_all_companies(sqlite::Pool& pool);

// Returns true when the stored off-amount text reads as zero; a text that is no decimal counts
// as zero. Pure.
[[nodiscard]] bool off_amount_is_zero(std::string_view text);

}  // namespace routes::integrity
