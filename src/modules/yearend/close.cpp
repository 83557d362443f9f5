#include "modules/yearend/close.hpp"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/make_date.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "modules/ledger/public/closes.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/writer.hpp"
#include "modules/vat/public/filing.hpp"
#include "modules/yearend/rules.hpp"
#include "shared/audit_chain.hpp"
#include "shared/settings.hpp"

namespace yearend {

namespace {

using core::Decimal;
using core::DomainError;
using core::DomainResult;

// The settings keys under which a close records the ids of the bookings it generated; both
// belong to the closed year Y (the opening booking itself lies in Y+1).
std::string result_key(std::int32_t year) { return storage_sqlite::close_result_booking_key(year); }
std::string opening_key(std::int32_t year) { return "year_close_opening_booking:" + std::to_string(year); }

// One mutex per company and year; entries stay for the life of the process (one per year
// ever closed, a handful of bytes each).
std::shared_ptr<std::mutex> year_lock(std::string_view company_id, std::int32_t year) {
    static std::mutex registry_guard;
    static std::map<std::pair<std::string, std::int32_t>, std::shared_ptr<std::mutex>> registry;
    const std::lock_guard guard(registry_guard);
    auto& slot = registry[{std::string(company_id), year}];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

// The year's posted lines on accounts of `type`, as the close's rules read them.
DomainResult<std::vector<LineRow>> read_lines(sqlite::Connection& db, std::string_view company_id, std::int32_t year,
                                              formats::AccountType type) {
    auto read = ledger::closes::posted_year_lines(db, company_id, year, type);
    if (!read) return std::unexpected(std::move(read.error()));
    std::vector<LineRow> lines;
    lines.reserve(read->size());
    for (auto& line : *read) {
        lines.push_back({std::move(line.account_id), std::move(line.debit_credit), std::move(line.amount),
                         std::move(line.relation_id)});
    }
    return lines;
}

DomainResult<Decimal> net_result_on(sqlite::Connection& db, std::string_view company_id, std::int32_t year) {
    auto lines = read_lines(db, company_id, year, formats::AccountType::ProfitLoss);
    if (!lines) return std::unexpected(std::move(lines.error()));
    return net_result(*lines);
}

// The booking id a close recorded under `key`, when that booking still exists.
DomainResult<std::optional<std::int64_t>> recorded_booking(sqlite::Connection& db, std::string_view company_id,
                                                           const std::string& key) {
    auto text = storage_sqlite::own_setting(db, company_id, key);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::optional<std::int64_t>();
    std::int64_t id = 0;
    const auto& digits = **text;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::optional<std::int64_t>();
    auto exists = ledger::closes::booking_exists(db, company_id, id);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(id);
}

// Books through the booking rules on the close's own transaction and records the new id there:
// the booking, its record and the closing commit together or not at all. Were the record written
// after the booking committed, a crash between the two would leave a booking no rerun knows as
// the close's own, and the rerun would book it again. The one place the close books.
DomainResult<std::int64_t> book_and_record(sqlite::Connection& db, const ledger::Transaction& booking,
                                           const std::string& key) {
    if (!db.in_transaction()) return std::unexpected(DomainError::internal("year-end booking outside its transaction"));
    // The close derives these bookings from books already judged: they are not held for approval
    // (a held closing booking would leave the year closed on half its entries).
    auto booked = ledger::book_in(db, booking, {.approval_gate = false});
    if (!booked) return std::unexpected(std::move(booked.error()));
    if (auto recorded = storage_sqlite::write_setting(db, booking.company_id, key, std::to_string(booked->id));
        !recorded) {
        return std::unexpected(storage_error_from_db(recorded.error()));
    }
    return booked->id;
}

ledger::Transaction booking(std::string company_id, std::string journal, std::string description, std::int32_t year,
                            std::uint8_t period, const core::Date& date, std::vector<ledger::TransactionLine> lines) {
    ledger::Transaction transaction;
    transaction.company_id = std::move(company_id);
    transaction.journal_id = std::move(journal);
    transaction.description = std::move(description);
    transaction.fiscal_year = year;
    transaction.period_number = period;
    transaction.date = date;
    transaction.lines = std::move(lines);
    return transaction;
}

// The account patterns of the debtors' and creditors' lists, which count per relation.
struct RelationPatterns {
    std::string debtors;
    std::string creditors;
};

// The accounts of the debtors' and creditors' lists, each once, in byte order.
DomainResult<std::vector<std::string>> relation_accounts(sqlite::Connection& db, std::string_view company_id,
                                                         const RelationPatterns& patterns) {
    std::vector<std::string> accounts;
    for (const std::string& pattern : {patterns.debtors, patterns.creditors}) {
        auto found = ledger::closes::accounts_like(db, company_id, pattern);
        if (!found) return std::unexpected(std::move(found.error()));
        accounts.insert(accounts.end(), found->begin(), found->end());
    }
    std::sort(accounts.begin(), accounts.end());
    accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
    return accounts;
}

// The opening lines the close books (`split`: the accounts that open per relation, in byte order):
// the year's posted balance-sheet lines, plus the lines of a
// result booking not stored yet that fall on balance-sheet accounts. A result account on the
// balance sheet also takes what the profit-and-loss accounts hold after the result booking, which
// nothing else carries; a result account in the profit and loss has emptied them itself. The
// accounts of the debtors' and creditors' lists open per relation: those lists count the opening
// lines of the next year relation by relation, and one line per account would leave every
// relation at what the new year brings alone.
DomainResult<std::vector<ledger::TransactionLine>> plan_opening(
    sqlite::Connection& db, std::string_view company_id, std::int32_t year,
    const std::vector<ledger::TransactionLine>& pending_result, std::string_view result_account,
    const std::vector<std::string>& split, const core::Date& new_year) {
    auto rows = read_lines(db, company_id, year, formats::AccountType::Balance);
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto by_relation = relation_balances(*rows, split);
    if (!by_relation) return std::unexpected(std::move(by_relation.error()));
    auto result_type = ledger::closes::account_type(db, company_id, result_account);
    if (!result_type) return std::unexpected(std::move(result_type.error()));
    const bool result_on_balance_sheet = *result_type == formats::AccountType::Balance;
    std::vector<LineRow> profit_loss;
    if (result_on_balance_sheet) {
        auto read = read_lines(db, company_id, year, formats::AccountType::ProfitLoss);
        if (!read) return std::unexpected(std::move(read.error()));
        profit_loss = std::move(*read);
    }
    for (const auto& line : pending_result) {
        auto type = ledger::closes::account_type(db, company_id, line.account_id);
        if (!type) return std::unexpected(std::move(type.error()));
        LineRow row{line.account_id, std::string(line.debit_credit == formats::DebitCredit::Debit ? "Debit" : "Credit"),
                    line.amount};
        if (*type == formats::AccountType::Balance) {
            rows->push_back(std::move(row));
        } else if (result_on_balance_sheet && *type == formats::AccountType::ProfitLoss) {
            profit_loss.push_back(std::move(row));
        }
    }
    auto folded = balances(*rows);
    if (!folded) return std::unexpected(std::move(folded.error()));
    if (result_on_balance_sheet) {
        folded = with_result_hold(std::move(*folded), result_account, profit_loss);
        if (!folded) return std::unexpected(std::move(folded.error()));
    }
    return opening_lines(*folded, *by_relation, new_year);
}

// The days asked of fiscal year `year` (its first, its last) as its periods, or the company's start
// month where it has none, lay it out, read once; Validation for a year the date type cannot hold.
DomainResult<std::vector<core::Date>> boundary_days(
    sqlite::Connection& db, std::string_view company_id, std::int64_t year,
    std::initializer_list<std::string (ledger::periods::YearDays::*)() const> days_asked) {
    const auto out_of_range = [&] {
        return DomainError::validation("Fiscal year " + std::to_string(year) + " is outside the supported date range");
    };
    if (year > std::numeric_limits<std::int32_t>::max()) return std::unexpected(out_of_range());
    auto days = ledger::periods::year_days(db, company_id, static_cast<std::int32_t>(year));
    if (!days) return std::unexpected(std::move(days.error()));
    std::vector<core::Date> found;
    for (const auto day : days_asked) {
        auto date = core::Date::parse(((*days).*day)());
        if (!date) return std::unexpected(out_of_range());
        found.push_back(*date);
    }
    return found;
}

DomainResult<core::Date> boundary_day(sqlite::Connection& db, std::string_view company_id, std::int64_t year,
                                      std::string (ledger::periods::YearDays::*day)() const) {
    auto found = boundary_days(db, company_id, year, {day});
    if (!found) return std::unexpected(std::move(found.error()));
    return found->front();
}

}  // namespace

DomainResult<Decimal> year_net_result(sqlite::Pool& pool, std::string_view company_id, std::int32_t year) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error_from_db(connection.error()));
    return net_result_on(**connection, company_id, year);
}

DomainResult<CloseOutcome> close_year(sqlite::Pool& pool, const CloseRequest& request) {
    const std::string& company = request.company_id;
    const std::int32_t year = request.year;
    // Settings are read before the write lock is taken: a borrower holding the lock never waits
    // for a second pooled connection.
    std::string result_account = storage_sqlite::get_setting(pool, company, "result_account", "99998");
    std::string capital_account = storage_sqlite::get_setting(pool, company, "capital_account", "99997");
    const std::string memo_journal = storage_sqlite::get_setting(pool, company, "memo_journal", "MEMO");
    const std::string opening_journal = storage_sqlite::get_setting(pool, company, "opening_journal", "BEGIN");
    const RelationPatterns patterns{storage_sqlite::get_setting(pool, company, "debtor_account_pattern", "130%"),
                                    storage_sqlite::get_setting(pool, company, "creditor_account_pattern", "160%")};
    const unsigned start_month = ledger::periods::start_month_of(pool, company);
    if (request.result_account_id) result_account = *request.result_account_id;
    if (request.capital_account_id) capital_account = *request.capital_account_id;
    // Periods and bookings of a year outside 1..9999 would be out of reach of every other route.
    if (auto in_range = refuse_days_out_of_range(year, start_month, true); !in_range) {
        return std::unexpected(std::move(in_range.error()));
    }

    const auto lock = year_lock(company, year);
    const std::lock_guard held(*lock);

    // The figures, the closing bookings and the status of the year are one IMMEDIATE
    // transaction: no booking can land between reading the result and closing the year, and a
    // close that fails anywhere leaves the books as they were. The connection goes back to the pool
    // before the audit row takes one of its own.
    auto closed = [&]() -> DomainResult<CloseOutcome> {
        auto connection = pool.acquire();
        if (!connection) return std::unexpected(storage_error_from_db(connection.error()));
        auto transaction = sqlite::Transaction::begin_immediate(**connection);
        if (!transaction) return std::unexpected(storage_error_from_db(transaction.error()));
        sqlite::Connection& db = transaction->connection();
        // The opening is built from the year's own lines, which carry the year before only once
        // that is closed: a close after it would open the next year without what it brings.
        if (year > first_year) {
            auto previous_open = ledger::periods::booked_and_open(db, company, year - 1);
            if (!previous_open) return std::unexpected(std::move(previous_open.error()));
            if (*previous_open) {
                return std::unexpected(DomainError::validation(
                    core::key_text("error.yearend.previous_year_open", {{"year", std::to_string(year - 1)}})));
            }
        }
        // Read once: the check of the opening and its booking below both split these accounts.
        auto split = relation_accounts(db, company, patterns);
        if (!split) return std::unexpected(std::move(split.error()));

        auto earlier_result = recorded_booking(db, company, result_key(year));
        if (!earlier_result) return std::unexpected(std::move(earlier_result.error()));
        auto earlier_opening = recorded_booking(db, company, opening_key(year));
        if (!earlier_opening) return std::unexpected(std::move(earlier_opening.error()));
        auto net = net_result_on(db, company, year);
        if (!net) return std::unexpected(std::move(net.error()));
        // The result falls on the year's last day and the opening on the next fiscal year's first,
        // which for a year that does not start in January are not 31 December and 1 January.
        auto year_end = boundary_day(db, company, year, &ledger::periods::YearDays::last_day);
        if (!year_end) return std::unexpected(std::move(year_end.error()));
        auto new_year =
            boundary_day(db, company, static_cast<std::int64_t>(year) + 1, &ledger::periods::YearDays::first_day);
        if (!new_year) return std::unexpected(std::move(new_year.error()));

        // The opening booking is checked against the booking rules before anything is written, so a
        // close that could not finish (an unbalanced carry-forward, a year at the end of the
        // calendar) is refused with the rules' own error.
        const bool wants_opening = !request.skip_opening_balance && !earlier_opening->has_value();
        if (wants_opening) {
            auto planned =
                plan_opening(db, company, year,
                             *earlier_result ? std::vector<ledger::TransactionLine>{}
                                             : result_lines(*net, year, result_account, capital_account, *year_end),
                             result_account, *split, *new_year);
            if (!planned) return std::unexpected(std::move(planned.error()));
            if (!planned->empty()) {
                const core::Date opening_date = planned->front().effective_date;
                auto valid = ledger::validate_transaction(booking(company, opening_journal,
                                                                  "Opening balance " + std::to_string(year + 1),
                                                                  year + 1, 0, opening_date, std::move(*planned)));
                if (!valid) return std::unexpected(std::move(valid.error()));
            }
        }

        // A year without period rows would stay open to bookings after its close; its periods are
        // made first so that closing them means something.
        if (auto made = ledger::periods::ensure_fiscal_periods(db, company, year, start_month); !made) {
            return std::unexpected(std::move(made.error()));
        }

        CloseOutcome outcome;
        outcome.year = year;
        outcome.next_year = year + 1;
        outcome.net_result = *net;
        outcome.reused_memo = earlier_result->has_value();
        outcome.reused_opening = earlier_opening->has_value();
        if (*earlier_result) {
            outcome.result_booking_id = **earlier_result;
        } else {
            // The writer books only in journals the company has; as for the opening journal,
            // the close makes its memorial journal when the company has none of that code.
            const ledger::JournalDraft journal{company, memo_journal, "Memoriaal", "Memorial"};
            if (auto made = ledger::create_missing_journals(db, std::span(&journal, 1)); !made) {
                core::log::warn("corvanta::yearend", "Memorial journal not created: {}", made.error().text());
            }
            auto id = book_and_record(
                db,
                booking(company, memo_journal, "Year-end closing " + std::to_string(year) + " - result to equity", year,
                        12, *year_end, result_lines(*net, year, result_account, capital_account, *year_end)),
                result_key(year));
            if (!id) return std::unexpected(std::move(id.error()));
            outcome.result_booking_id = *id;
        }
        if (auto year_closed = ledger::periods::set_year_status(db, company, year, formats::PeriodStatus::Closed);
            !year_closed) {
            return std::unexpected(std::move(year_closed.error()));
        }
        if (auto next = ledger::periods::ensure_fiscal_periods(db, company, year + 1, start_month); !next) {
            return std::unexpected(std::move(next.error()));
        }

        if (!request.skip_opening_balance && !outcome.reused_opening) {
            // The result booking is stored by now, so the year's own lines give the whole picture.
            auto planned = plan_opening(db, company, year, {}, result_account, *split, *new_year);
            if (!planned) return std::unexpected(std::move(planned.error()));
            auto lines = std::move(*planned);
            if (!lines.empty()) {
                const core::Date new_year = lines.front().effective_date;
                // The writer books only in journals the company has: a journal that cannot be made is
                // logged here, and the booking is then refused naming it.
                const ledger::JournalDraft journal{company, opening_journal, "Opening balance", "Opening"};
                if (auto made = ledger::create_missing_journals(db, std::span(&journal, 1)); !made) {
                    core::log::warn("corvanta::yearend", "Opening journal not created: {}", made.error().text());
                }
                auto id =
                    book_and_record(db,
                                    booking(company, opening_journal, "Opening balance " + std::to_string(year + 1),
                                            year + 1, 0, new_year, std::move(lines)),
                                    opening_key(year));
                if (!id) return std::unexpected(std::move(id.error()));
                outcome.opening_balance_generated = true;
            }
        }
        if (auto committed = transaction->commit(); !committed) {
            return std::unexpected(storage_error_from_db(committed.error()));
        }
        return outcome;
    }();
    if (!closed) return closed;
    CloseOutcome& outcome = *closed;
    outcome.status = outcome.reused_memo || outcome.reused_opening ? "already_closed" : "closed";

    const std::string details = "Result: " + outcome.net_result.to_string() +
                                "; memo-reused: " + (outcome.reused_memo ? "true" : "false") +
                                "; opening-reused: " + (outcome.reused_opening ? "true" : "false");
    audit_chain::append_entry(pool, company, outcome.status == "closed" ? "year_close" : "year_close_rerun",
                              "fiscal_year", std::to_string(year), details);
    return closed;
}

DomainResult<ReopenOutcome> reopen_year(sqlite::Pool& pool, std::string_view company_id, std::int32_t year,
                                        bool confirm_filed) {
    ReopenOutcome outcome;
    outcome.year = year;
    if (auto in_range = refuse_days_out_of_range(year, ledger::periods::start_month_of(pool, company_id), false);
        !in_range) {
        return std::unexpected(std::move(in_range.error()));
    }
    // The opening booking of a close lies in the next year; a year at the end of the range has none.
    const std::int64_t next_year = static_cast<std::int64_t>(year) + 1;

    const auto lock = year_lock(company_id, year);
    const std::lock_guard held(*lock);

    // The connection goes back when the changes are done, before the audit row takes one of its
    // own: held meanwhile, as many reopenings as the pool has connections waited for each other.
    auto changed = [&]() -> DomainResult<ReopenOutcome> {
        // Every step, the checks included, runs in one write transaction: a period closed meanwhile
        // by another request cannot slip between the checks and the changes, and any failure leaves
        // the year as it was.
        auto connection = pool.acquire();
        if (!connection) return std::unexpected(storage_error_from_db(connection.error()));
        auto& db = **connection;
        auto transaction = sqlite::Transaction::begin_immediate(db);
        if (!transaction) return std::unexpected(storage_error_from_db(transaction.error()));

        if (next_year <= std::numeric_limits<std::int32_t>::max()) {
            auto next_closed =
                ledger::periods::count_closed_in_year(db, company_id, static_cast<std::int32_t>(next_year));
            if (!next_closed) return std::unexpected(std::move(next_closed.error()));
            if (*next_closed > 0) return std::unexpected(DomainError::validation("error.yearend.reopen_next_closed"));
        }
        auto closed = ledger::periods::count_closed_in_year(db, company_id, year);
        if (!closed) return std::unexpected(std::move(closed.error()));
        if (*closed == 0) return outcome;
        // The returns filed for the calendar quarters and months that share days with the year.
        auto bounds = boundary_days(db, company_id, year,
                                    {&ledger::periods::YearDays::first_day, &ledger::periods::YearDays::last_day});
        if (!bounds) return std::unexpected(std::move(bounds.error()));
        auto filed = vat::filing::returns_on_record(db, company_id, (*bounds)[0], (*bounds)[1]);
        if (!filed) return std::unexpected(std::move(filed.error()));
        outcome.filed_periods = *filed;
        if (*filed > 0 && !confirm_filed) {
            outcome.kind = ReopenOutcome::Kind::ConfirmRequired;
            return outcome;
        }

        for (const std::string& key : {result_key(year), opening_key(year)}) {
            auto id = recorded_booking(db, company_id, key);
            if (!id) return std::unexpected(std::move(id.error()));
            if (*id) {
                if (auto done = ledger::closes::remove_generated_booking(db, company_id, **id); !done) {
                    return std::unexpected(std::move(done.error()));
                }
                ++outcome.bookings_removed;
            }
            if (auto done = storage_sqlite::delete_setting(db, company_id, key); !done) {
                return std::unexpected(storage_error_from_db(done.error()));
            }
        }
        auto reopened = ledger::periods::set_year_status(db, company_id, year, formats::PeriodStatus::Open);
        if (!reopened) return std::unexpected(std::move(reopened.error()));
        outcome.periods_reopened = *reopened;
        if (auto committed = transaction->commit(); !committed) {
            return std::unexpected(storage_error_from_db(committed.error()));
        }
        outcome.kind = ReopenOutcome::Kind::Reopened;
        return outcome;
    }();
    if (!changed || changed->kind != ReopenOutcome::Kind::Reopened) return changed;
    audit_chain::append_entry(pool, company_id, "year_reopen", "fiscal_year", std::to_string(year),
                              "periods reopened: " + std::to_string(outcome.periods_reopened) +
                                  "; generated bookings removed: " + std::to_string(outcome.bookings_removed) +
                                  "; vat_filed_periods: " + std::to_string(outcome.filed_periods));
    return outcome;
}

}  // namespace yearend
