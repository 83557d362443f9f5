#include "modules/yearend/close.hpp"

#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/make_date.hpp"
#include "http/error.hpp"
#include "modules/journal/service.hpp"
#include "modules/yearend/rules.hpp"
#include "shared/audit_chain.hpp"
#include "shared/settings.hpp"

namespace yearend {

namespace {

using core::Decimal;
using core::DomainError;
using core::DomainResult;

constexpr std::string_view profit_loss_lines_sql =
    "SELECT tl.account_id, tl.debit_credit, COALESCE(tl.base_amount, tl.amount) AS amount FROM transaction_lines tl "
    "JOIN transactions t ON tl.company_id = t.company_id AND tl.transaction_id = t.id JOIN ledger_accounts la ON "
    "tl.company_id = la.company_id AND tl.account_id = la.id WHERE tl.company_id = ?1 AND t.fiscal_year = ?2 AND "
    "t.is_posted = 1 AND la.account_type = 'ProfitLoss'";
constexpr std::string_view balance_lines_sql =
    "SELECT tl.account_id, tl.debit_credit, COALESCE(tl.base_amount, tl.amount) FROM transaction_lines tl JOIN "
    "transactions t ON tl.company_id = t.company_id AND tl.transaction_id = t.id JOIN ledger_accounts la ON "
    "tl.company_id = la.company_id AND tl.account_id = la.id WHERE tl.company_id = ?1 AND t.fiscal_year = ?2 AND "
    "t.is_posted = 1 AND la.account_type = 'Balance'";
constexpr std::string_view recorded_sql = "SELECT value FROM settings WHERE company_id = ?1 AND key = ?2";
constexpr std::string_view booking_exists_sql = "SELECT 1 FROM transactions WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view closed_count_sql =
    "SELECT COUNT(*) FROM fiscal_periods WHERE company_id = ?1 AND fiscal_year = ?2 AND status = 'Closed'";
constexpr std::string_view filed_count_sql =
    "SELECT COUNT(*) FROM vat_return_status WHERE company_id = ?1 AND fiscal_year = ?2";
constexpr std::string_view opening_journal_sql =
    "INSERT OR IGNORE INTO journals (company_id, id, description, journal_type) VALUES (?1, ?2, 'Opening balance', "
    "'Opening')";

// The settings keys under which a close records the ids of the bookings it generated; both
// belong to the closed year Y (the opening booking itself lies in Y+1).
std::string result_key(std::int32_t year) { return "year_close_result_booking:" + std::to_string(year); }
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

DomainResult<std::vector<LineRow>> read_lines(sqlite::Pool& pool, std::string_view sql, std::string_view company_id,
                                              std::int32_t year) {
    auto rows = pool.query(sql, company_id, year);
    if (!rows) return std::unexpected(storage_error_from_db(rows.error()));
    std::vector<LineRow> lines;
    lines.reserve(rows->size());
    for (const auto& row : *rows) {
        LineRow line;
        if (auto account = row.get_at<std::optional<std::string>>(0); account && *account) line.account_id = **account;
        if (auto side = row.get_at<std::optional<std::string>>(1)) line.debit_credit = std::move(*side);
        if (auto amount = row.get_at<std::optional<std::string>>(2)) line.amount = std::move(*amount);
        lines.push_back(std::move(line));
    }
    return lines;
}

// The booking id a close recorded under `key`, when that booking still exists.
template <class Db>
DomainResult<std::optional<std::int64_t>> recorded_booking(Db& db, std::string_view company_id,
                                                           const std::string& key) {
    auto row = db.query_optional(recorded_sql, company_id, key);
    if (!row) return std::unexpected(storage_error_from_db(row.error()));
    if (!*row) return std::optional<std::int64_t>();
    auto text = (*row)->template get_at<std::optional<std::string>>(0);
    if (!text || !*text) return std::optional<std::int64_t>();
    std::int64_t id = 0;
    const auto& digits = **text;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::optional<std::int64_t>();
    auto exists = db.query_optional(booking_exists_sql, company_id, id);
    if (!exists) return std::unexpected(storage_error_from_db(exists.error()));
    if (!*exists) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(id);
}

template <class Db>
DomainResult<std::int64_t> count(Db& db, std::string_view sql, std::string_view company_id, std::int32_t year) {
    auto row = db.query_optional(sql, company_id, year);
    if (!row) return std::unexpected(storage_error_from_db(row.error()));
    if (!*row) return std::int64_t{0};
    auto value = (*row)->template get_at<std::int64_t>(0);
    if (!value) return std::unexpected(storage_error_from_db(value.error()));
    return *value;
}

// Books through the booking rules and records the new id; a booking whose id cannot be recorded
// is removed again, so no generated booking exists that the reopen would not find.
DomainResult<std::int64_t> book_and_record(const storage_sqlite::SqliteStorage& storage,
                                           const storage_sqlite::Transaction& booking, const std::string& key) {
    auto id = journal::service::create_transaction(storage, booking);
    if (!id) return std::unexpected(std::move(id.error()));
    if (auto recorded = storage.set_setting(booking.company_id, key, std::to_string(*id)); !recorded) {
        if (auto undone = storage.TransactionStore::delete_transaction(booking.company_id, *id); !undone) {
            return std::unexpected(std::move(undone.error()));
        }
        return std::unexpected(std::move(recorded.error()));
    }
    return *id;
}

storage_sqlite::Transaction booking(std::string company_id, std::string journal, std::string description,
                                    std::int32_t year, std::uint8_t period, const core::Date& date,
                                    std::vector<storage_sqlite::TransactionLine> lines) {
    storage_sqlite::Transaction transaction;
    transaction.company_id = std::move(company_id);
    transaction.journal_id = std::move(journal);
    transaction.description = std::move(description);
    transaction.fiscal_year = year;
    transaction.period_number = period;
    transaction.date = date;
    transaction.lines = std::move(lines);
    return transaction;
}

// The opening lines the close would book: the year's posted balance-sheet lines, plus the
// lines of a result booking not stored yet that fall on balance-sheet accounts.
DomainResult<std::vector<storage_sqlite::TransactionLine>> plan_opening(
    sqlite::Pool& pool, std::string_view company_id, std::int32_t year,
    const std::vector<storage_sqlite::TransactionLine>& pending_result) {
    auto new_year = core::make_date(year + 1, 1, 1);
    if (!new_year) return std::unexpected(std::move(new_year.error()));
    auto rows = read_lines(pool, balance_lines_sql, company_id, year);
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (const auto& line : pending_result) {
        auto type = pool.query_optional("SELECT account_type FROM ledger_accounts WHERE company_id = ?1 AND id = ?2",
                                        company_id, line.account_id);
        if (!type) return std::unexpected(storage_error_from_db(type.error()));
        if (!*type) continue;
        auto text = (*type)->get_at<std::optional<std::string>>(0);
        if (!text || !*text || **text != "Balance") continue;
        rows->push_back({line.account_id,
                         std::string(line.debit_credit == storage_sqlite::DebitCredit::Debit ? "Debit" : "Credit"),
                         line.amount.to_string()});
    }
    auto folded = balances(*rows);
    if (!folded) return std::unexpected(std::move(folded.error()));
    return opening_lines(*folded, *new_year);
}

}  // namespace

DomainResult<Decimal> year_net_result(sqlite::Pool& pool, std::string_view company_id, std::int32_t year) {
    auto lines = read_lines(pool, profit_loss_lines_sql, company_id, year);
    if (!lines) return std::unexpected(std::move(lines.error()));
    return net_result(*lines);
}

DomainResult<CloseOutcome> close_year(const storage_sqlite::SqliteStorage& storage, const CloseRequest& request) {
    sqlite::Pool& pool = *storage.pool();
    const std::string& company = request.company_id;
    const std::int32_t year = request.year;
    std::string result_account = storage_sqlite::get_setting(pool, company, "result_account", "99998");
    std::string capital_account = storage_sqlite::get_setting(pool, company, "capital_account", "99997");
    const std::string memo_journal = storage_sqlite::get_setting(pool, company, "memo_journal", "MEMO");
    const std::string opening_journal = storage_sqlite::get_setting(pool, company, "opening_journal", "BEGIN");
    if (request.result_account_id) result_account = *request.result_account_id;
    if (request.capital_account_id) capital_account = *request.capital_account_id;

    const auto lock = year_lock(company, year);
    const std::lock_guard held(*lock);

    auto earlier_result = recorded_booking(pool, company, result_key(year));
    if (!earlier_result) return std::unexpected(std::move(earlier_result.error()));
    auto earlier_opening = recorded_booking(pool, company, opening_key(year));
    if (!earlier_opening) return std::unexpected(std::move(earlier_opening.error()));
    auto net = year_net_result(pool, company, year);
    if (!net) return std::unexpected(std::move(net.error()));
    auto year_end = core::make_date(year, 12, 31);
    if (!year_end) return std::unexpected(std::move(year_end.error()));

    // The opening booking is checked against the booking rules before anything is written, so a
    // close that could not finish (an unbalanced carry-forward, a year at the end of the
    // calendar) changes nothing.
    const bool wants_opening = !request.skip_opening_balance && !earlier_opening->has_value();
    if (wants_opening) {
        auto planned =
            plan_opening(pool, company, year,
                         *earlier_result ? std::vector<storage_sqlite::TransactionLine>{}
                                         : result_lines(*net, year, result_account, capital_account, *year_end));
        if (!planned) return std::unexpected(std::move(planned.error()));
        if (!planned->empty()) {
            const core::Date opening_date = planned->front().effective_date;
            auto valid = journal::service::validate_transaction(
                booking(company, opening_journal, "Opening balance " + std::to_string(year + 1), year + 1, 0,
                        opening_date, std::move(*planned)));
            if (!valid) return std::unexpected(std::move(valid.error()));
        }
    }

    // A year without period rows would stay open to bookings after its close; its periods are
    // made first so that closing them means something.
    if (auto made = storage.ensure_fiscal_periods(company, year); !made)
        return std::unexpected(std::move(made.error()));

    CloseOutcome outcome;
    outcome.year = year;
    outcome.next_year = year + 1;
    outcome.net_result = *net;
    outcome.reused_memo = earlier_result->has_value();
    outcome.reused_opening = earlier_opening->has_value();
    if (*earlier_result) {
        outcome.result_booking_id = **earlier_result;
    } else {
        auto id = book_and_record(
            storage,
            booking(company, memo_journal, "Year-end closing " + std::to_string(year) + " - result to equity", year, 12,
                    *year_end, result_lines(*net, year, result_account, capital_account, *year_end)),
            result_key(year));
        if (!id) return std::unexpected(std::move(id.error()));
        outcome.result_booking_id = *id;
    }
    if (auto closed = storage.close_year(company, year); !closed) return std::unexpected(std::move(closed.error()));
    if (auto next = storage.ensure_fiscal_periods(company, year + 1); !next) {
        return std::unexpected(std::move(next.error()));
    }

    if (!request.skip_opening_balance && !outcome.reused_opening) {
        auto rows = read_lines(pool, balance_lines_sql, company, year);
        if (!rows) return std::unexpected(std::move(rows.error()));
        auto folded = balances(*rows);
        if (!folded) return std::unexpected(std::move(folded.error()));
        auto new_year = core::make_date(year + 1, 1, 1);
        if (!new_year) return std::unexpected(std::move(new_year.error()));
        auto lines = opening_lines(*folded, *new_year);
        if (!lines.empty()) {
            // The journal row only names the code; a failure to write it leaves the booking valid.
            if (auto journal = pool.execute(opening_journal_sql, company, opening_journal); !journal) {
                core::log::warn("corvanta::yearend", "Opening journal not created: {}", journal.error().to_string());
            }
            auto id = book_and_record(storage,
                                      booking(company, opening_journal, "Opening balance " + std::to_string(year + 1),
                                              year + 1, 0, *new_year, std::move(lines)),
                                      opening_key(year));
            if (!id) return std::unexpected(std::move(id.error()));
            outcome.opening_balance_generated = true;
        }
    }
    outcome.status = outcome.reused_memo || outcome.reused_opening ? "already_closed" : "closed";

    const std::string details = "Result: " + outcome.net_result.to_string() +
                                "; memo-reused: " + (outcome.reused_memo ? "true" : "false") +
                                "; opening-reused: " + (outcome.reused_opening ? "true" : "false");
    routes::audit::append_entry(pool, company, outcome.status == "closed" ? "year_close" : "year_close_rerun",
                                "fiscal_year", std::to_string(year), details);
    return outcome;
}

DomainResult<ReopenOutcome> reopen_year(sqlite::Pool& pool, std::string_view company_id, std::int32_t year,
                                        bool confirm_filed) {
    ReopenOutcome outcome;
    outcome.year = year;
    // The opening booking of a close lies in the next year; a year at the end of the range has none.
    const std::int64_t next_year = static_cast<std::int64_t>(year) + 1;

    const auto lock = year_lock(company_id, year);
    const std::lock_guard held(*lock);

    // Every step, the checks included, runs in one write transaction: a period closed meanwhile
    // by another request cannot slip between the checks and the changes, and any failure leaves
    // the year as it was.
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error_from_db(connection.error()));
    auto& db = **connection;
    auto transaction = sqlite::Transaction::begin_immediate(db);
    if (!transaction) return std::unexpected(storage_error_from_db(transaction.error()));

    if (next_year <= std::numeric_limits<std::int32_t>::max()) {
        auto next_closed = count(db, closed_count_sql, company_id, static_cast<std::int32_t>(next_year));
        if (!next_closed) return std::unexpected(std::move(next_closed.error()));
        if (*next_closed > 0) return std::unexpected(DomainError::validation("error.yearend.reopen_next_closed"));
    }
    auto closed = count(db, closed_count_sql, company_id, year);
    if (!closed) return std::unexpected(std::move(closed.error()));
    if (*closed == 0) return outcome;
    auto filed = count(db, filed_count_sql, company_id, year);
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
            if (auto done = db.execute("DELETE FROM transaction_lines WHERE company_id = ?1 AND transaction_id = ?2",
                                       company_id, **id);
                !done) {
                return std::unexpected(storage_error_from_db(done.error()));
            }
            if (auto done = db.execute("DELETE FROM transactions WHERE company_id = ?1 AND id = ?2", company_id, **id);
                !done) {
                return std::unexpected(storage_error_from_db(done.error()));
            }
            ++outcome.bookings_removed;
        }
        if (auto done = storage_sqlite::delete_setting(db, company_id, key); !done) {
            return std::unexpected(storage_error_from_db(done.error()));
        }
    }
    auto reopened = db.execute(
        "UPDATE fiscal_periods SET status = 'Open' WHERE company_id = ?1 AND fiscal_year = ?2 AND status = 'Closed'",
        company_id, year);
    if (!reopened) return std::unexpected(storage_error_from_db(reopened.error()));
    outcome.periods_reopened = static_cast<std::int64_t>(*reopened);
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(storage_error_from_db(committed.error()));
    }
    outcome.kind = ReopenOutcome::Kind::Reopened;
    routes::audit::append_entry(pool, company_id, "year_reopen", "fiscal_year", std::to_string(year),
                                "periods reopened: " + std::to_string(outcome.periods_reopened) +
                                    "; generated bookings removed: " + std::to_string(outcome.bookings_removed) +
                                    "; vat_filed_periods: " + std::to_string(outcome.filed_periods));
    return outcome;
}

}  // namespace yearend
