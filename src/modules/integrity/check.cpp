#include "modules/integrity/check.hpp"

#include <optional>
#include <vector>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "modules/companies/public/directory.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/ledger/public/totals.hpp"
#include "shared/settings.hpp"
#include "sql/file_check.hpp"
#include "sql/file_health.hpp"
#include "sql/pragmas.hpp"
#include "sql/repository_support.hpp"

namespace routes::integrity {

namespace {

using core::Decimal;
using core::DomainError;
using core::DomainResult;

constexpr std::string_view log_target = "corvanta::integrity";

constexpr std::string_view last_check_description = "Last DB integrity check (ISO timestamp)";
constexpr std::string_view quick_check_description =
    "Last quick check of the database file, written by the integrity check";
constexpr std::string_view off_amount_description = "Imbalance debit-credit over all transaction lines (0 = balanced)";

// Sums the lines' own amounts per side. A value stored in another form than text (the schema
// declares both as text) or a text that is no decimal counts as a zero amount; a side other than
// Debit as credit: the check reports what the stored texts add up to.
DomainResult<LedgerTotals> sum_lines(const std::vector<::ledger::reads::StoredSide>& lines) {
    LedgerTotals totals;
    for (const auto& line : lines) {
        Decimal amount;
        if (line.amount) {
            if (auto parsed = Decimal::parse(*line.amount)) amount = *parsed;
        }
        auto& total = line.debit_credit && *line.debit_credit == "Debit" ? totals.debit : totals.credit;
        const auto sum = total.checked_add(amount);
        if (!sum) return std::unexpected(DomainError::validation("Ledger totals exceed the supported amount range"));
        total = *sum;
    }
    return totals;
}

}  // namespace

bool off_amount_is_zero(std::string_view text) {
    const auto value = Decimal::parse(text);
    return !value || value->is_zero();
}

DomainResult<std::size_t> check_kept_totals(sqlite::Pool& pool, std::string_view company_id) {
    auto check = ::ledger::check_totals(pool, company_id);
    if (!check) return std::unexpected(std::move(check.error()));
    if (check->differences.empty()) return std::size_t{0};
    for (const auto& group : check->differences) {
        core::log::warn(log_target,
                        "DB-integrity check: company '{}' keeps totals {} for year {} period {} account '{}' {} where "
                        "its lines hold {}",
                        core::escape_control(company_id), group.kept, group.fiscal_year, group.period_number,
                        core::escape_control(group.account_id), group.side, group.counted);
    }
    // Reports go back to the lines until the totals are built again.
    if (auto forgotten = ::ledger::forget_totals(pool, company_id); !forgotten) {
        return std::unexpected(std::move(forgotten.error()));
    }
    return check->differences.size();
}

DomainResult<Decimal> check_company(sqlite::Pool& pool, std::string_view company_id) {
    auto lines = ::ledger::reads::stored_sides(pool, company_id);
    if (!lines) return std::unexpected(std::move(lines.error()));
    auto totals = sum_lines(*lines);
    if (!totals) return std::unexpected(std::move(totals.error()));
    const auto difference = totals->debit.checked_sub(totals->credit);
    if (!difference) {
        return std::unexpected(DomainError::validation("Ledger totals exceed the supported amount range"));
    }
    const std::string now = core::clock::now().to_rfc3339();
    if (auto done =
            storage_sqlite::write_setting(pool, company_id, "integrity_last_check", now, last_check_description);
        !done) {
        return std::unexpected(storage_error_from_db(done.error()));
    }
    if (auto done = storage_sqlite::write_setting(pool, company_id, "integrity_off_amount", difference->to_string(),
                                                  off_amount_description);
        !done) {
        return std::unexpected(storage_error_from_db(done.error()));
    }
    if (!difference->is_zero()) {
        core::log::warn(log_target, "DB-integrity check: company '{}' off by {} (debit {} vs credit {})",
                        core::escape_control(company_id), difference->to_string(), totals->debit.to_string(),
                        totals->credit.to_string());
    }
    if (auto compared = check_kept_totals(pool, company_id); !compared) return std::unexpected(compared.error());
    return *difference;
}

DomainResult<std::vector<::ledger::reads::StrayBooking>> check_journals(sqlite::Pool& pool,
                                                                        std::string_view company_id) {
    auto stray = ::ledger::reads::stray_bookings(pool, company_id);
    if (!stray) return std::unexpected(std::move(stray.error()));
    for (const auto& booking : *stray) {
        core::log::warn(
            log_target,
            "DB-integrity check: company '{}' booking {} of {} lies in journal '{}', which it does not have",
            core::escape_control(company_id), booking.id, core::escape_control(booking.date),
            core::escape_control(booking.journal_id));
    }
    return stray;
}

DomainResult<std::vector<::ledger::UnknownRelationLines>> check_relations(sqlite::Pool& pool,
                                                                          std::string_view company_id) {
    auto unknown = ::ledger::lines_naming_unknown_relations(pool, company_id);
    if (!unknown) return std::unexpected(std::move(unknown.error()));
    for (const auto& named : *unknown) {
        core::log::warn(log_target,
                        "DB-integrity check: company '{}' has {} lines (the first in booking {}) naming relation "
                        "'{}', which it does not have",
                        core::escape_control(company_id), named.lines, named.first_transaction_id,
                        core::escape_control(named.relation_id));
    }
    return unknown;
}

DomainResult<std::vector<std::string>> check_database(sqlite::Pool& pool) {
    std::vector<std::string> problems;
    {
        // Beside the writes: a check that held its read for the whole of a large cold file held
        // the write-ahead log past its bound, and every write of a sound file was refused until it
        // ended (this answer's own rows included).
        auto found = sqlite::check_file_beside_writes(pool, 10);
        if (found && !*found) {
            core::log::warn(log_target,
                            "DB-integrity check: the check of the database file could not finish beside the writes");
            return std::unexpected(DomainError::storage(
                "The check of the database file could not finish: the writes filled the write-ahead log faster than "
                "the check could read the file. Try again when fewer changes are made"));
        }
        if (found) {
            problems = std::move((*found)->problems);
            if (!(*found)->whole_file) {
                core::log::info(log_target,
                                "DB-integrity check: under the writes the database file was checked table by table "
                                "(pages outside every table not counted)");
            }
        } else if (found.error().kind == sqlite::Error::Kind::Database) {
            problems = {found.error().to_string()};
        } else {
            return std::unexpected(storage_sqlite::support::storage_error(found.error()));
        }
    }
    std::string verdict;
    for (const std::string& problem : problems) {
        core::log::error(log_target, "DB-integrity check: the database file is damaged: {}",
                         core::escape_control(problem));
        verdict += (verdict.empty() ? "" : "; ") + problem;
    }
    // Damage found while the server runs stops the writes as the start's check does: a booking
    // written into the damaged file would be carried into every backup made from then on.
    if (problems.empty()) {
        (void)sqlite::note_file_check(pool.path(), std::nullopt);
    } else if (sqlite::note_file_check(pool.path(), "SQLite's quick check finds " + verdict +
                                                        ". Put the last sound backup back in its place (each backup "
                                                        "is checked before it is kept), or repair the file with "
                                                        "SQLite's own tools")) {
        core::log::error(log_target, "The database is damaged, changes are refused from now on");
    }
    // Kept for the monitor, which shows the last verdict without reading every page itself.
    const std::pair<std::string_view, std::string> recorded[] = {
        {"monitor.quick_check", problems.empty() ? std::string("ok") : verdict},
        {"monitor.quick_check_at", core::clock::now().to_rfc3339()},
    };
    for (const auto& [key, value] : recorded) {
        if (auto written = storage_sqlite::write_setting(pool, "default", key, value, quick_check_description);
            !written) {
            core::log::warn(log_target, "DB-integrity check: {} not recorded: {}", key, written.error().to_string());
        }
    }
    return problems;
}

DomainResult<CompanyCheck> check_company_now(sqlite::Pool& pool, std::string_view company_id) {
    CompanyCheck answer;
    // The file first: sums read from a damaged page would be no finding of the books.
    auto damage = check_database(pool);
    if (!damage) return std::unexpected(std::move(damage.error()));
    answer.database_problems = std::move(*damage);
    const bool damaged = !answer.database_problems.empty();
    // On a damaged file a read that fails is one more sign of the damage, not a fault of the
    // check: the caller learns what was found and what could not be read, never a bare 500.
    const auto unread = [&](std::string_view what, const DomainError& error) {
        answer.database_problems.push_back(fmt::format("the {} of company '{}' could not be read: {}", what,
                                                       core::escape_control(company_id), error.to_string()));
    };
    if (auto difference = check_company(pool, company_id)) {
        answer.off_amount = *difference;
        // Sums that add up over a damaged file may still miss what the damage hides.
        answer.balanced = difference->is_zero() && !damaged;
    } else if (damaged) {
        unread("sums", difference.error());
    } else {
        return std::unexpected(std::move(difference.error()));
    }
    if (auto stray = check_journals(pool, company_id)) {
        answer.stray_bookings = std::move(*stray);
    } else if (damaged) {
        unread("bookings in unknown journals", stray.error());
    } else {
        return std::unexpected(std::move(stray.error()));
    }
    if (auto unknown = check_relations(pool, company_id)) {
        answer.unknown_relation_lines = std::move(*unknown);
    } else if (damaged) {
        unread("lines naming unknown relations", unknown.error());
    } else {
        return std::unexpected(std::move(unknown.error()));
    }
    return answer;
}

void check_all_companies(sqlite::Pool& pool) {
    // Its findings are logged by the check itself.
    if (auto checked = check_database(pool); !checked) {
        core::log::warn(log_target, "Integrity check of the database file failed: {}", checked.error().debug_string());
    }
    auto ids = companies::company_ids(pool);
    if (!ids) {
        core::log::warn(log_target, "Integrity check: failed to list companies: {}", ids.error().to_string());
        return;
    }
    for (const std::string& id : *ids) {
        if (id.empty()) continue;
        if (auto checked = check_company(pool, id); !checked) {
            core::log::warn(log_target, "Integrity check failed for company '{}': {}", core::escape_control(id),
                            checked.error().debug_string());
            continue;
        }
        if (auto checked = check_journals(pool, id); !checked) {
            core::log::warn(log_target, "Integrity check failed for company '{}': {}", core::escape_control(id),
                            checked.error().debug_string());
        }
        if (auto checked = check_relations(pool, id); !checked) {
            core::log::warn(log_target, "Integrity check failed for company '{}': {}", core::escape_control(id),
                            checked.error().debug_string());
        }
    }
}

}  // namespace routes::integrity
