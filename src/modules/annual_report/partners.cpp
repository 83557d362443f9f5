/*
 * Computes the yearly capital movement of owners, partners and shareholders, and books corrections
 * that bring an opening or stock balance to a wanted figure. The figures part reads posted sums
 * per account, sets the opening and the year-close booking apart, and divides accounts that
 * several stakeholders name. The route handlers build on it: one shows the movement from opening
 * to closing balance, two turn a difference into a two-line booking, and three maintain the agreed
 * profit shares per year. Both booking handlers go through the same write function, which keeps
 * period setup, journal creation and booking in one database transaction.
 */
#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "http/guards.hpp"
#include "http/requester.hpp"
#include "modules/annual_report/figures.hpp"
#include "modules/annual_report/figures_routes.hpp"
#include "modules/annual_report/routes.hpp"
#include "modules/approvals/public/notify.hpp"
#include "modules/ledger/public/accounts.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/ledger/public/writer.hpp"
#include "shared/settings.hpp"
#include "sql/repository_support.hpp"

namespace annual_report::figures {

using core::Decimal;
using core::DomainError;
using storage_sqlite::support::storage_error;
namespace reads = ledger::reads;

namespace {

// On overflow plus and minus keep the left operand, so a running sum holds its last value instead
// of failing the read.
Decimal plus(const Decimal& left, const Decimal& right) { return left.checked_add(right).value_or(left); }
Decimal minus(const Decimal& left, const Decimal& right) { return left.checked_sub(right).value_or(left); }

// Merges the sums of one filter into a map that may already hold accounts, so several reads can
// build up one result. The query runs before the map is touched; when it fails, the map is
// unchanged.
core::DomainResult<void> add_per_account(sqlite::Pool& pool, const reads::LineFilter& filter,
                                         std::unordered_map<std::string, Sides>& into) {
    auto balances = reads::balances(pool, filter, reads::Grouping::account);
    if (!balances) return std::unexpected(std::move(balances.error()));
    for (const auto& balance : *balances) {
        // try_emplace stores the sides only for an account not seen before. For a known account it
        // changes nothing, and the amounts are added below instead.
        auto [found, fresh] = into.try_emplace(balance.account_id, Sides{balance.debit, balance.credit});
        if (!fresh) {
            found->second.debit = plus(found->second.debit, balance.debit);
            found->second.credit = plus(found->second.credit, balance.credit);
        }
    }
    return {};
}

// The booking id a close recorded: the whole text as a number, else none.
std::optional<std::int64_t> recorded_id(std::string_view text) {
    std::int64_t id = 0;
    // from_chars stops at the first character that is no digit, so the end must be compared as
    // well: "12a" would otherwise read as 12. Empty text and a number too large for 64 bits come
    // back as an error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

}  // namespace

// Reads the year once and keeps three maps per account: the whole year, the opening part and the
// booking made by the year close. The last two are contained in the first, so totals_of can take
// them off again to find the movements of the year itself.
core::DomainResult<YearSums> year_sums(sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year) {
    YearSums sums;
    reads::LineFilter year;
    year.company_id = std::string(company_id);
    year.fiscal_year = fiscal_year;
    // A line stored above the largest bookable amount cannot fail the report.
    year.oversized = reads::Oversized::left_out;
    if (auto read = add_per_account(pool, year, sums.whole_year); !read)
        return std::unexpected(std::move(read.error()));
    // The opening starts with the lines up to period 0, whatever journal they are in.
    reads::LineFilter period_zero = year;
    period_zero.last_period = 0;
    if (auto read = add_per_account(pool, period_zero, sums.opening); !read) {
        return std::unexpected(std::move(read.error()));
    }
    auto journals = reads::journals(pool, company_id);
    if (!journals) return std::unexpected(std::move(journals.error()));
    for (const auto& journal : *journals) {
        if (journal.journal_type != reads::JournalType::Opening) continue;
        reads::LineFilter later = year;
        // Starting at period 1 keeps the two opening reads apart. An opening journal with 100 in
        // period 0 and 20 in period 2 adds up to 120; without this bound the 100 would count twice
        // and give 220.
        later.first_period = 1;
        later.journal_id = journal.id;
        if (auto read = add_per_account(pool, later, sums.opening); !read) {
            return std::unexpected(std::move(read.error()));
        }
    }
    auto close = close_booking_sums(pool, company_id, fiscal_year);
    if (!close) return std::unexpected(std::move(close.error()));
    // Kept apart because the close books the year's result itself, which is no deposit or
    // withdrawal by a stakeholder.
    sums.year_close = std::move(*close);
    return sums;
}

core::DomainResult<std::unordered_map<std::string, Sides>> close_booking_sums(sqlite::Pool& pool,
                                                                              std::string_view company_id,
                                                                              std::int32_t fiscal_year) {
    std::unordered_map<std::string, Sides> sums;
    // The close's own booking of the year's result, by the id the close recorded; a record that
    // does not read as an id, or names no booking of the year, leaves nothing to set apart.
    auto recorded =
        storage_sqlite::own_setting(pool, company_id, storage_sqlite::close_result_booking_key(fiscal_year));
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    // No stored setting and a setting that is not a number both end as nullopt, and the empty map
    // is returned without an error.
    if (const auto id = *recorded ? recorded_id(**recorded) : std::nullopt) {
        reads::LineFilter close;
        close.company_id = std::string(company_id);
        close.fiscal_year = fiscal_year;
        close.oversized = reads::Oversized::left_out;
        // Equal first and last ids narrow the read to that one booking. The company and year
        // conditions stay on, so an id pointing into another year finds no lines.
        close.first_transaction = *id;
        close.last_transaction = *id;
        if (auto read = add_per_account(pool, close, sums); !read) return std::unexpected(std::move(read.error()));
    }
    return sums;
}

// Sums a set of accounts into an opening balance, as credit minus debit, and the debit and credit
// movements of the year. Take an account with 300 debit and 1500 credit over the year, of which
// 1000 credit is opening and 200 credit comes from the close: the opening is 1000, the debit total
// 300 and the credit total 1500 - 1200 = 300.
AccountTotals totals_of(const YearSums& sums, std::span<const std::string> accounts) {
    AccountTotals totals;
    std::vector<std::string_view> seen;
    const auto rest = [](const Decimal& whole, const Decimal& part) {
        // A difference of zero is replaced by a fresh zero, so decimals or a sign left over from
        // the subtraction do not travel on into the totals.
        const Decimal left = minus(whole, part);
        return left.is_zero() ? Decimal{} : left;
    };
    for (const auto& account : accounts) {
        // A partner may have the same account as capital and as current account; it must count
        // once. The views in seen point into the caller's strings, which outlive this call.
        if (std::find(seen.begin(), seen.end(), account) != seen.end()) continue;
        seen.push_back(account);
        const auto side_of = [&](const std::unordered_map<std::string, Sides>& sides) {
            const auto found = sides.find(account);
            // An account without lines in a map counts as zero on both sides, so callers may pass
            // accounts that were never booked on.
            return found == sides.end() ? Sides{} : found->second;
        };
        const Sides all = side_of(sums.whole_year);
        const Sides first = side_of(sums.opening);
        const Sides close = side_of(sums.year_close);
        totals.opening_balance = plus(totals.opening_balance, minus(first.credit, first.debit));
        totals.debit_total = plus(totals.debit_total, rest(all.debit, plus(first.debit, close.debit)));
        totals.credit_total = plus(totals.credit_total, rest(all.credit, plus(first.credit, close.credit)));
    }
    return totals;
}

// Gives one total per holder, in the order of the holders. Accounts named by a single holder go to
// that holder whole; an account named by several is divided by their share_pct. Adding the
// holders' results therefore gives the account's figures once, not once per holder.
std::vector<AccountTotals> shared_totals(const YearSums& sums, std::span<const NamedAccounts> holders) {
    // Who names each account, each holder once, in the holders' order.
    std::unordered_map<std::string, std::vector<std::size_t>> named_by;
    for (std::size_t i = 0; i < holders.size(); ++i) {
        for (const auto& account : holders[i].accounts) {
            auto& names = named_by[account];
            // Holders are walked in ascending order, so looking at the last entry is enough to
            // notice that this holder already named the account.
            if (names.empty() || names.back() != i) names.push_back(i);
        }
    }
    std::vector<AccountTotals> totals(holders.size());
    std::vector<std::string> own;
    for (std::size_t i = 0; i < holders.size(); ++i) {
        own.clear();
        for (const auto& account : holders[i].accounts) {
            // One holder listing an account twice still gives a single name here. The account then
            // lands in own twice, and totals_of skips the repeat.
            if (named_by[account].size() == 1) own.push_back(account);
        }
        totals[i] = totals_of(sums, own);
    }
    for (const auto& [account, names] : named_by) {
        if (names.size() < 2) continue;
        const std::vector<std::string> one{account};
        const AccountTotals whole = totals_of(sums, one);
        Decimal weight_total;
        for (const std::size_t i : names) weight_total = plus(weight_total, holders[i].share_pct);
        // Shares that add up to zero or less cannot serve as weights, as the division would fail
        // or turn signs around. Every name then weighs 1 and the total weight is their number, for
        // example 3 for three holders.
        const bool equal = weight_total.is_zero() || weight_total.is_negative();
        if (equal) weight_total = Decimal::from_integer(static_cast<std::int64_t>(names.size()));
        const auto weight_of = [&](std::size_t i) { return equal ? Decimal::from_integer(1) : holders[i].share_pct; };
        // One figure of the account parted: the shares rounded to cents, the rest to the last.
        const auto part = [&](const Decimal& figure, Decimal AccountTotals::*member) {
            // The sum already given out. With 100.00 over three equal holders the first two get
            // 33.33 each, handed reaches 66.66 and the last gets 33.34, so the pieces add up to
            // the figure to the cent.
            Decimal handed;
            for (std::size_t k = 0; k < names.size(); ++k) {
                AccountTotals& into = totals[names[k]];
                Decimal piece;
                if (k + 1 < names.size()) {
                    // A product or quotient that cannot be computed counts as zero, which leaves
                    // that part in the remainder for the last holder.
                    piece =
                        figure.is_zero()
                            ? Decimal{}
                            : figure.checked_mul(weight_of(names[k]))
                                  .and_then([&](const Decimal& product) { return product.checked_div(weight_total); })
                                  .value_or(Decimal{})
                                  .round_dp(2);
                    handed = plus(handed, piece);
                } else {
                    // Taken by subtraction and not rounded, so digits beyond the cent also stay in
                    // the total.
                    piece = minus(figure, handed);
                    if (piece.is_zero()) piece = Decimal{};
                }
                into.*member = plus(into.*member, piece);
            }
        };
        // The three figures are parted separately, each with its own remainder, so rounding in one
        // does not shift another.
        part(whole.opening_balance, &AccountTotals::opening_balance);
        part(whole.debit_total, &AccountTotals::debit_total);
        part(whole.credit_total, &AccountTotals::credit_total);
    }
    return totals;
}

// Counts the given accounts in full, even when another stakeholder names them too; dividing them
// is the work of shared_totals. An empty list gives zeros without reading the ledger.
core::DomainResult<AccountTotals> account_totals(sqlite::Pool& pool, std::string_view company_id,
                                                 std::int32_t fiscal_year, std::span<const std::string> accounts) {
    if (accounts.empty()) return AccountTotals{};
    auto sums = year_sums(pool, company_id, fiscal_year);
    if (!sums) return std::unexpected(std::move(sums.error()));
    return totals_of(*sums, accounts);
}

// Collects the accounts that hold stakeholders' equity. The query blanks a shareholder's current
// account, so only the capital account counts for that role, while for other roles both do. The
// set removes accounts that several stakeholders share.
core::DomainResult<std::unordered_set<std::string>> stakeholder_equity_accounts(sqlite::Pool& pool,
                                                                                std::string_view company_id) {
    auto rows = pool.query(
        "SELECT capital_account_id, CASE WHEN role = 'shareholder' THEN NULL ELSE current_account_id END FROM "
        "stakeholders WHERE company_id = ?1",
        company_id);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    std::unordered_set<std::string> accounts;
    for (const auto& row : *rows) {
        for (int column : {0, 1}) {
            if (auto account = row.get_at<std::optional<std::string>>(column).value_or(std::nullopt)) {
                accounts.insert(std::move(*account));
            }
        }
    }
    return accounts;
}

// True for exactly one row with role "owner"; none or two give false, and other roles are not
// counted. role_column is the position of the role in the caller's own query, so it must move
// along when that SELECT changes.
bool sole_owner(std::span<const sqlite::Row> stakeholders, std::size_t role_column) {
    return std::count_if(stakeholders.begin(), stakeholders.end(), [&](const sqlite::Row& row) {
               return row.get_at<std::string>(role_column).value_or("") == "owner";
           }) == 1;
}

// Recognises a private account by how its description begins, with or without the accent on the
// last letter. The bytes are written out in UTF-8. Only the beginning counts: "Prive opnamen"
// matches, "Opnamen prive" does not.
bool is_private_account(std::string_view description) {
    const std::string lowered = core::to_lower(core::trim(description));
    return lowered.starts_with("priv\xC3\xA9") || lowered.starts_with("prive");
}

// Finds accounts that belong to an owner without being linked in the stakeholder row: balance
// accounts described as private, and for a sole owner also those mapped to the equity section. An
// account that qualifies both ways appears twice, so a caller that lists the accounts has to drop
// repeats.
core::DomainResult<std::vector<std::string>> owner_accounts(sqlite::Pool& pool, std::string_view company_id,
                                                            bool sole_owner) {
    auto chart = reads::accounts(pool, company_id, reads::AccountType::Balance);
    if (!chart) return std::unexpected(std::move(chart.error()));
    std::vector<std::string> accounts;
    for (const auto& account : *chart) {
        if (is_private_account(account.description)) accounts.push_back(account.id);
    }
    // The equity section as a whole can be ascribed to one person only when there is one owner. In
    // the other cases the private accounts are the full answer.
    if (!sole_owner) return accounts;
    // The equity sections as the report knows them, by their label; a result account mapped there
    // is no part of the balance sheet and stays out as it does of the report's equity.
    auto mapped = pool.query(
        "SELECT DISTINCT m.account_id FROM annual_report_section_accounts m JOIN annual_report_sections s ON s.id = "
        "m.section_id AND s.company_id = m.company_id WHERE m.company_id = ?1 AND s.parent = 'balance_liabilities' "
        "AND s.calculated = 0 AND lower(s.label) = 'eigen vermogen' ORDER BY m.account_id",
        company_id);
    if (!mapped) return std::unexpected(storage_error(mapped.error()));
    for (const auto& row : *mapped) {
        std::string account = row.get_at<std::string>(0).value_or("");
        // The chart was read with balance accounts only, so looking the mapped id up in it drops
        // result accounts as well as ids that are no longer in the chart.
        const bool balance =
            std::any_of(chart->begin(), chart->end(), [&](const reads::Account& known) { return known.id == account; });
        if (balance) accounts.push_back(std::move(account));
    }
    return accounts;
}

// Returns the agreements of one year by stakeholder id. Being in the map carries meaning: a row
// with zero interest is an agreement on zero, while a missing row makes capital_mutations fall
// back to the stakeholder's own share and interest rate.
core::DomainResult<std::unordered_map<std::string, AgreedShare>> agreed_shares(sqlite::Pool& pool,
                                                                               std::string_view company_id,
                                                                               std::int32_t fiscal_year) {
    auto shares = pool.query(
        "SELECT stakeholder_id, share_pct, fixed_interest_amount FROM partner_profit_shares WHERE company_id = ?1 "
        "AND fiscal_year = ?2",
        company_id, fiscal_year);
    if (!shares) return std::unexpected(storage_error(shares.error()));
    std::unordered_map<std::string, AgreedShare> agreed;
    for (const auto& row : *shares) {
        agreed[row.get_at<std::string>(0).value_or("")] = {decimal_or_zero(row.get_at<std::string>(1).value_or("")),
                                                           decimal_or_zero(row.get_at<std::string>(2).value_or(""))};
    }
    return agreed;
}

// The year's result as credit minus debit over the profit and loss accounts, so a profit is
// positive: 5000 revenue in credit and 3000 costs in debit give 2000. Opening entries are kept out
// by starting at period 1 and by excluding the opening.
core::DomainResult<Decimal> net_result(sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year) {
    reads::LineFilter filter;
    filter.company_id = std::string(company_id);
    filter.fiscal_year = fiscal_year;
    filter.account_type = reads::AccountType::ProfitLoss;
    filter.first_period = 1;
    filter.opening_excluded = true;
    auto sums = reads::total(pool, filter);
    if (!sums) return std::unexpected(std::move(sums.error()));
    return subtract(sums->credit, sums->debit);
}

// The approval part of a booking answer: the number of approval requests and whether the booking
// is held. Both booking handlers use it, so their answers have the same form.
json::Value BookingOutcome::approval_json() const {
    json::Value out = json::Value::object();
    out["count"] = requests;
    out["hard_locked"] = held;
    return out;
}

// Writes one booking and what it depends on as a unit. Within the transaction it asks the optional
// callback for an earlier booking, creates missing periods, creates the journal if a draft is
// given, books and commits. The commit comes last, so a failure in an earlier step returns with
// nothing committed.
core::DomainResult<BookingOutcome> book_in_open_year(
    sqlite::Pool& pool, const ledger::Transaction& booking, const std::optional<ledger::JournalDraft>& journal,
    const std::optional<std::string>& requested_by,
    const std::function<core::DomainResult<std::optional<std::int64_t>>(sqlite::Connection&)>& existing) {
    // Above the year-end correction period 13 no number is a period of the year; 13 itself the
    // writer takes in the days of the year's last period, closed with that period.
    if (booking.period_number > 13) {
        return std::unexpected(
            DomainError::validation("Ongeldige periode/datum: " + std::to_string(booking.period_number) + "/" +
                                    std::to_string(booking.fiscal_year)));
    }
    // Read before a connection is taken, since this call goes through the pool itself.
    const unsigned start_month = ledger::periods::start_month_of(pool, booking.company_id);
    // Everything inside the transaction reads on its connection, which goes back before the
    // approvers' notice reads through the pool: a handler holding one never waits for a second.
    auto written = [&]() -> core::DomainResult<BookingOutcome> {
        auto connection = pool.acquire();
        if (!connection) return std::unexpected(storage_error(connection.error()));
        // An immediate transaction takes SQLite's write lock at the start. No other writer can
        // come between the check for an existing booking and the insert. It is declared after the
        // connection, so it is also destroyed first, while the connection is still held.
        auto transaction = sqlite::Transaction::begin_immediate(**connection);
        if (!transaction) return std::unexpected(storage_error(transaction.error()));
        // The callback may report the id of a booking that already does the job. That id is
        // returned marked as existing; no periods, journal or booking are written and no notice
        // goes out.
        if (existing) {
            auto found = existing(**connection);
            if (!found) return std::unexpected(std::move(found.error()));
            if (*found) return BookingOutcome{**found, true};
        }
        // As the period close does: a year without period rows gets them before anything lands in it.
        if (auto made = ledger::periods::ensure_fiscal_periods(**connection, booking.company_id, booking.fiscal_year,
                                                               start_month);
            !made) {
            return std::unexpected(std::move(made.error()));
        }
        // The draft is turned into a span of one because the ledger function takes a list. It
        // comes before the booking, which refers to this journal by id.
        if (journal) {
            auto created = ledger::create_missing_journals(**connection, std::span(&*journal, 1));
            if (!created) return std::unexpected(std::move(created.error()));
        }
        auto booked = ledger::book_in(**connection, booking, {.requested_by = requested_by});
        if (!booked) return std::unexpected(std::move(booked.error()));
        if (auto committed = transaction->commit(); !committed) {
            return std::unexpected(storage_error(committed.error()));
        }
        return BookingOutcome{booked->id, false, booked->held, booked->requests};
    }();
    // Runs after the commit, so approvers are told only of a booking that is really stored. A
    // failed write, an existing booking and one without approval requests send nothing.
    if (written && !written->existing && written->requests > 0) {
        ::approvals::notify_booking_approvers(pool, booking.company_id, written->id);
    }
    return written;
}

}  // namespace annual_report::figures

namespace {

using core::Decimal;
using core::DomainError;
using storage_sqlite::support::storage_error;
namespace figures = annual_report::figures;

// Builds one side of a booking. The direction lies in side alone, so callers pass the absolute
// amount and choose debit or credit from the sign themselves.
ledger::TransactionLine line_of(std::int64_t number, std::string account, std::string description,
                                const Decimal& amount, formats::DebitCredit side, core::Date date) {
    ledger::TransactionLine line;
    line.line_nr = number;
    line.account_id = std::move(account);
    line.effective_date = date;
    line.description = std::move(description);
    line.amount = amount;
    line.debit_credit = side;
    return line;
}

// The inventory mutation's date in the period it names of the fiscal year: the 28th of that
// period's first month (the last day of period 12), the opening period 0 in period 1 and the
// year-end corrections of period 13 in period 12; with January as the start month that is
// 28 January for 0, the 28th of the month for 1 to 11 and 13 on 28 December, 31 December for 12.
// Nullopt for a number above 13 or a year the date type cannot hold.
core::DomainResult<std::optional<core::Date>> inventory_date(sqlite::Pool& pool, std::string_view company_id,
                                                             std::int32_t fiscal_year, std::uint8_t period) {
    if (period > 13) return std::optional<core::Date>();
    const std::uint8_t holding = period == 0 ? 1 : (period == 13 ? 12 : period);
    auto days = ledger::periods::year_days(pool, company_id, fiscal_year);
    if (!days) return std::unexpected(std::move(days.error()));
    // The period is looked up by number, not by position. A year in which that number is missing
    // falls through to nullopt, which the caller reports as an invalid period.
    for (const auto& laid : days->periods) {
        if (laid.number != holding) continue;
        const auto start = core::Date::parse(laid.start_date);
        const auto end = core::Date::parse(laid.end_date);
        if (!start || !end) return std::optional<core::Date>();
        if (period == 12) return std::optional<core::Date>(*end);
        const auto on_28th = core::Date::from_ymd(start->year(), start->month(), 28);
        // Keeps the date inside the period when that ends before the 28th: one running from 1 to
        // 21 March would give 21 March.
        if (!on_28th || on_28th->days_since_epoch() > end->days_since_epoch()) return std::optional<core::Date>(*end);
        return std::optional<core::Date>(*on_28th);
    }
    return std::optional<core::Date>();
}

}  // namespace

namespace routes::annual_report {

// Shows for each stakeholder how capital moved from opening to closing balance. The steps depend
// on each other: first collect accounts and terms, then divide shared accounts, then compute
// interest on the divided opening balances, and only then split the result, which needs all
// interest amounts. Any ledger or database error fails the whole answer.
api::HandlerResult capital_mutations(api::Context& ctx, api::Query<json::FiscalYearQuery> query) {
    const std::string company(ctx.company_id());
    const std::int32_t year = query->fiscal_year;
    auto result = figures::net_result(ctx.pool(), company, year);
    if (!result) return std::unexpected(std::move(result.error()));
    auto stakeholders = ctx.pool().query(
        "SELECT id, name, role, share_pct, capital_account_id, current_account_id, interest_rate_pct FROM "
        "stakeholders WHERE company_id = ?1 ORDER BY sort_order, name",
        company);
    if (!stakeholders) return std::unexpected(storage_error(stakeholders.error()));
    auto agreed = figures::agreed_shares(ctx.pool(), company, year);
    if (!agreed) return std::unexpected(std::move(agreed.error()));
    const Decimal hundred = Decimal::from_integer(100);
    std::optional<figures::YearSums> sums;  // read once, at the first partner with an account
    // The same figures the report's partner block shows: without an agreed row for the year the
    // interest follows the partner's rate on the opening balance; the allowances come out of the
    // result before it is split by the shares. A shareholder takes neither.
    struct Partner {
        // The JSON is started while the rows are read and finished in the last loop, once all
        // figures are known.
        json::Value object;
        std::vector<std::string> accounts;
        // Empty means the stakeholder has no account at all, which differs from accounts that add
        // up to zero.
        std::optional<figures::AccountTotals> totals;
        Decimal interest;
        bool shareholder = false;
        Decimal share;
        std::optional<Decimal> agreed_interest;  // the year's agreed allowance, else the rate's
        Decimal rate;
    };
    std::vector<Partner> listed;
    std::vector<figures::PartnerTerms> terms;
    std::optional<std::vector<std::string>> owner_accounts;  // read once, at the first owner
    for (const auto& row : *stakeholders) {
        const std::string id = row.get_at<std::string>(0).value_or("");
        const std::string role = row.get_at<std::string>(2).value_or("");
        auto found = agreed->find(id);
        // The year's agreed share goes before the one on the stakeholder, so a changed percentage
        // in one year leaves the other years as they were.
        const Decimal share = found != agreed->end()
                                  ? found->second.share_pct
                                  : figures::decimal_or_zero(row.get_at<std::string>(3).value_or(""));
        Partner partner;
        partner.object = json::Value::object();
        partner.object["stakeholder_id"] = id;
        partner.object["name"] = row.get_at<std::string>(1).value_or("");
        partner.object["role"] = role;
        partner.object["share_pct"] = share.to_string();
        // Columns 4 and 5 are the capital and current account. Either may be null and is then
        // skipped.
        for (int column : {4, 5}) {
            if (auto account = row.get_at<std::optional<std::string>>(column).value_or(std::nullopt)) {
                partner.accounts.push_back(*account);
            }
        }
        if (role == "owner") {
            if (!owner_accounts) {
                // The role is column 2 of the query above. All rows are passed, because being the
                // sole owner depends on the whole list.
                auto read = figures::owner_accounts(ctx.pool(), company, figures::sole_owner(*stakeholders, 2));
                if (!read) return std::unexpected(std::move(read.error()));
                owner_accounts = std::move(*read);
            }
            for (const auto& account : *owner_accounts) {
                // Keeps account_ids in the answer free of repeats, as a linked capital account can
                // also be described as private or lie in the equity section.
                if (std::find(partner.accounts.begin(), partner.accounts.end(), account) == partner.accounts.end()) {
                    partner.accounts.push_back(account);
                }
            }
        }
        // The ledger is read at most once per request, and not at all when no stakeholder has an
        // account.
        if (!partner.accounts.empty() && !sums) {
            auto read = figures::year_sums(ctx.pool(), company, year);
            if (!read) return std::unexpected(std::move(read.error()));
            sums = std::move(*read);
        }
        partner.shareholder = role == "shareholder";
        partner.share = share;
        partner.agreed_interest = found != agreed->end() ? std::optional(found->second.fixed_interest) : std::nullopt;
        const auto rate_text = row.get_at<std::optional<std::string>>(6).value_or(std::nullopt);
        partner.rate = rate_text ? figures::decimal_or_zero(*rate_text) : Decimal{};
        listed.push_back(std::move(partner));
    }
    // An account several stakeholders name is parted among them, as the report's blocks part it.
    if (sums) {
        // Stakeholders without accounts are passed too, with an empty list, so that totals[i]
        // belongs to listed[i].
        std::vector<figures::NamedAccounts> named;
        for (const Partner& partner : listed) named.push_back({partner.accounts, partner.share});
        const std::vector<figures::AccountTotals> totals = figures::shared_totals(*sums, named);
        for (std::size_t i = 0; i < listed.size(); ++i) {
            // Left empty for a stakeholder without accounts; otherwise the zeros from
            // shared_totals would look like a real balance and hide the message below.
            if (!listed[i].accounts.empty()) listed[i].totals = totals[i];
        }
    }
    for (Partner& partner : listed) {
        const Decimal opening = partner.totals ? partner.totals->opening_balance : Decimal{};
        if (!partner.shareholder) {
            // An agreed amount is taken as it stands, even zero. Otherwise the rate is a
            // percentage of the opening balance: 10000 at 4.5 gives 450.00, and a negative opening
            // of -10000 gives -450.00. A product that overflows gives zero.
            partner.interest = partner.agreed_interest
                                   ? *partner.agreed_interest
                                   : opening.checked_mul(partner.rate)
                                         .and_then([&](const Decimal& product) { return product.checked_div(hundred); })
                                         .value_or(Decimal{})
                                         .round_dp(2);
        }
        // A shareholder gets default terms instead of being skipped, so shares[i] still belongs to
        // listed[i].
        terms.push_back(partner.shareholder ? figures::PartnerTerms{}
                                            : figures::PartnerTerms{partner.share, partner.interest});
    }
    const std::vector<Decimal> shares = figures::split_result(*result, terms);
    json::Value partners = json::Value::array();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        Partner& partner = listed[i];
        // Reported per stakeholder and not as a failed request, so the others still get their
        // figures. The terms of this stakeholder did take part in the split above.
        if (!partner.totals) {
            partner.object["error"] = "geen kapitaal- of rekening-courantrekening gekoppeld";
            partners.push_back(std::move(partner.object));
            continue;
        }
        const figures::AccountTotals& totals = *partner.totals;
        // Opening plus contributions minus withdrawals, plus interest and profit share: 10000 +
        // 2000 - 3000 + 450 + 5000 = 14450. The totals leave out the booking of the year close, so
        // the result enters once, through the share. An overflow at any step fails the request
        // instead of showing a wrong balance.
        auto closing = figures::add(totals.opening_balance, totals.credit_total);
        if (closing) closing = figures::subtract(*closing, totals.debit_total);
        if (closing) closing = figures::add(*closing, partner.interest);
        if (closing) closing = figures::add(*closing, shares[i]);
        if (!closing) return std::unexpected(std::move(closing.error()));
        json::Value ids = json::Value::array();
        for (const auto& account : partner.accounts) ids.push_back(account);
        partner.object["account_ids"] = std::move(ids);
        partner.object["opening_balance"] = amount_text(totals.opening_balance);
        partner.object["withdrawals"] = amount_text(totals.debit_total);
        partner.object["contributions"] = amount_text(totals.credit_total);
        partner.object["interest_allowance"] = amount_text(partner.interest);
        partner.object["profit_share_amount"] = amount_text(shares[i]);
        partner.object["closing_balance"] = amount_text(*closing);
        partners.push_back(std::move(partner.object));
    }
    json::Value answer = json::Value::object();
    answer["fiscal_year"] = year;
    answer["net_result"] = result->to_string();
    answer["partners"] = std::move(partners);
    return api::json_response(answer);
}

// Brings a partner's opening balance to a wanted figure with one booking in period 0. The present
// opening is measured first and the difference booked: wanted 12000 against 10000 credits 2000 to
// the target account and debits the offset account.
api::HandlerResult book_correction(api::Context& ctx, api::Json<::annual_report::BookCorrectionBody> body) {
    const std::string& company = ctx.company_id();  // "booking.create" judged there by the route
    const Decimal& wanted = body->target_opening_balance;
    auto partner = ctx.pool().query_optional(
        "SELECT name, capital_account_id, current_account_id FROM stakeholders WHERE id = ?1 AND company_id = ?2",
        body->stakeholder_id, company);
    if (!partner) return std::unexpected(storage_error(partner.error()));
    if (!partner->has_value()) return std::unexpected(DomainError::not_found("Stakeholder", body->stakeholder_id));
    const std::string name = (*partner)->get_at<std::string>(0).value_or("");
    const auto capital = (*partner)->get_at<std::optional<std::string>>(1).value_or(std::nullopt);
    const auto current = (*partner)->get_at<std::optional<std::string>>(2).value_or(std::nullopt);
    // An account in the request goes before the partner's capital account. With neither there is
    // nothing to book on, and the request is refused.
    const std::optional<std::string> target = body->target_account_id ? body->target_account_id : capital;
    if (!target) {
        return std::unexpected(
            DomainError::validation("Geen target_account_id opgegeven en vennoot heeft geen capital_account_id"));
    }
    // Both lines on one account would cancel each other out and leave the opening as it was.
    if (*target == body->offset_account_id) {
        return std::unexpected(
            DomainError::validation("target_account_id en offset_account_id moeten verschillend zijn"));
    }
    // The balance is taken over the capital and current account together. Only a partner with
    // neither is measured on the target account itself.
    std::vector<std::string> measured;
    if (capital) measured.push_back(*capital);
    if (current) measured.push_back(*current);
    if (measured.empty()) measured.push_back(*target);
    auto totals = figures::account_totals(ctx.pool(), company, body->fiscal_year, measured);
    if (!totals) return std::unexpected(std::move(totals.error()));
    auto correction = figures::subtract(wanted, totals->opening_balance);
    if (!correction) return std::unexpected(std::move(correction.error()));
    // A difference of zero needs no booking, so the request ends here before a journal or period
    // is touched.
    if (correction->is_zero()) {
        json::Value answer = json::Value::object();
        answer["status"] = "no-op";
        answer["current_opening_balance"] = totals->opening_balance.to_string();
        answer["target_opening_balance"] = wanted.to_string();
        answer["correction_amount"] = "0";
        return api::json_response(answer);
    }
    const std::string journal =
        body->journal_id.value_or(storage_sqlite::get_setting(ctx.pool(), company, "opening_journal", "BEGIN"));
    // The opening is the fiscal year's first day, which in a year from April is not 1 January.
    auto bounds = ledger::periods::year_bounds(ctx.pool(), company, body->fiscal_year);
    if (!bounds) return std::unexpected(std::move(bounds.error()));
    const core::Date date = bounds->first;
    const std::string opening_day =
        std::to_string(date.day()) + "-" + std::to_string(date.month()) + "-" + std::to_string(date.year());
    // Capital stands in credit, so a higher opening credits the target account. The offset account
    // gets the opposite side with the same amount, which keeps the booking in balance.
    const bool raise = !correction->is_negative();
    const Decimal amount = correction->abs();
    const std::string year_text = std::to_string(body->fiscal_year);
    ledger::Transaction booking;
    booking.company_id = company;
    booking.journal_id = journal;
    booking.description = body->description.value_or("Kapitaal-correctie " + name + " volgens accountant " + year_text);
    // Period 0 makes the booking part of the opening: year_sums counts lines of that period as
    // opening balance and not as a contribution of the year.
    booking.period_number = 0;
    booking.fiscal_year = body->fiscal_year;
    booking.date = date;
    booking.lines.push_back(line_of(1, *target, "Correctie opening " + opening_day, amount,
                                    raise ? formats::DebitCredit::Credit : formats::DebitCredit::Debit, date));
    booking.lines.push_back(line_of(2, body->offset_account_id, "Tegenrekening kapitaal-correctie " + name, amount,
                                    raise ? formats::DebitCredit::Debit : formats::DebitCredit::Credit, date));
    // The draft has the Opening type, so a journal created on the way is one whose lines year_sums
    // also counts as opening in later periods.
    auto booked = figures::book_in_open_year(ctx.pool(), booking,
                                             ledger::JournalDraft{company, journal, "Opening balance", "Opening"},
                                             api::requesting_user(ctx));
    if (!booked) return std::unexpected(std::move(booked.error()));
    json::Value answer = json::Value::object();
    answer["status"] = "booked";
    answer["transaction_id"] = booked->id;
    // The balance as measured before the booking; adding correction_amount gives the target.
    answer["current_opening_balance_before"] = totals->opening_balance.to_string();
    answer["target_opening_balance"] = wanted.to_string();
    answer["correction_amount"] = correction->to_string();
    answer["target_account_id"] = *target;
    answer["offset_account_id"] = body->offset_account_id;
    answer["approval"] = booked->approval_json();
    return api::json_response(answer);
}

// Books a change in stock against the cost of sales. The amount is either given directly or
// derived from a wanted closing balance. It then picks the journal and date from the period and
// books two opposite lines. When both amounts are sent, mutation_amount wins and the target is not
// read.
api::HandlerResult book_inventory_mutation(api::Context& ctx,
                                           api::Json<::annual_report::BookInventoryMutationBody> body) {
    const std::string& company = ctx.company_id();  // "booking.create" judged there by the route
    if (body->voorraad_account_id == body->kostprijs_account_id) {
        return std::unexpected(
            DomainError::validation("voorraad_account_id en kostprijs_account_id moeten verschillend zijn"));
    }
    Decimal mutation;
    // These two stay empty when the amount is given directly, and the answer then shows them as
    // null and not as zero.
    std::optional<Decimal> closing_before;
    std::optional<Decimal> target;
    if (body->mutation_amount) {
        mutation = *body->mutation_amount;
    } else {
        if (!body->target_closing_balance) {
            return std::unexpected(DomainError::validation("Geef mutation_amount óf target_closing_balance mee"));
        }
        auto parsed = Decimal::parse(*body->target_closing_balance);
        if (!parsed) {
            return std::unexpected(DomainError::validation("target_closing_balance '" + *body->target_closing_balance +
                                                           "' is geen geldig getal"));
        }
        target = *parsed;
        const ledger::LedgerRepository ledger(ctx.state().pool);
        auto balance = ledger.account_balance(company, body->voorraad_account_id, body->fiscal_year, std::nullopt);
        if (!balance) return std::unexpected(std::move(balance.error()));
        // Stock stands in debit, so its balance is debit minus credit. With 5000 measured and 4200
        // wanted the mutation is -800: stock is credited 800 and cost of sales debited 800.
        auto measured = figures::subtract(balance->debit, balance->credit);
        if (!measured) return std::unexpected(std::move(measured.error()));
        closing_before = *measured;
        auto difference = figures::subtract(*target, *measured);
        if (!difference) return std::unexpected(std::move(difference.error()));
        mutation = *difference;
    }
    const auto amount_or_null = [](const std::optional<Decimal>& value) {
        return value ? json::Value(value->to_string()) : json::Value(nullptr);
    };
    if (mutation.is_zero()) {
        json::Value answer = json::Value::object();
        answer["status"] = "no-op";
        answer["current_closing_balance"] = amount_or_null(closing_before);
        answer["target_closing_balance"] = amount_or_null(target);
        answer["correction_amount"] = "0";
        return api::json_response(answer);
    }
    // Without a period the mutation goes into period 12, which inventory_date puts on the last day
    // of that period.
    const std::uint8_t period = body->period_number.value_or(12);
    // A journal the request names must be the company's: only the company's own default journal
    // is made when it is missing, as every other booking route refuses a journal it lacks.
    if (body->journal_id) {
        auto found = ledger::resolve_journal(ctx.pool(), company, "journal_id", *body->journal_id);
        if (!found) return std::unexpected(std::move(found.error()));
        // The resolved id replaces the one in the request, so the journal chosen below and the
        // booking both use the resolved form.
        body.value.journal_id = std::move(*found);
    }
    // Period 0 holds only the bookings of an Opening journal: a correction of the opening stock
    // goes to the company's opening journal unless the request names a journal.
    const bool opening = period == 0;
    const std::string journal =
        body->journal_id.value_or(opening ? storage_sqlite::get_setting(ctx.pool(), company, "opening_journal", "BEGIN")
                                          : storage_sqlite::get_setting(ctx.pool(), company, "memo_journal", "MEMO"));
    auto date = inventory_date(ctx.pool(), company, body->fiscal_year, period);
    if (!date) return std::unexpected(std::move(date.error()));
    // An empty date covers a period above 13, a period the year does not have and period dates
    // that cannot be read. It is refused here, before anything is written.
    if (!*date) {
        return std::unexpected(DomainError::validation("Ongeldige periode/datum: " + std::to_string(period) + "/" +
                                                       std::to_string(body->fiscal_year)));
    }
    // Growth of the stock debits the stock account and lowers the cost of sales; shrinkage does
    // the reverse. The sign ends up in the sides, and the lines carry the absolute amount.
    const bool grew = !mutation.is_negative();
    const Decimal amount = mutation.abs();
    ledger::Transaction booking;
    booking.company_id = company;
    booking.journal_id = journal;
    booking.description =
        body->description.value_or("Voorraadmutatie " + std::to_string(body->fiscal_year) + " (correctie naar target)");
    booking.period_number = period;
    booking.fiscal_year = body->fiscal_year;
    booking.date = **date;
    booking.lines.push_back(line_of(1, body->voorraad_account_id, "Voorraad correctie", amount,
                                    grew ? formats::DebitCredit::Debit : formats::DebitCredit::Credit, **date));
    booking.lines.push_back(line_of(2, body->kostprijs_account_id, "Kostprijs aanpassing", amount,
                                    grew ? formats::DebitCredit::Credit : formats::DebitCredit::Debit, **date));
    // The draft depends on the same opening flag as the journal id above. The two must stay in
    // step, or a missing opening journal would be created with the Memorial type.
    auto booked =
        figures::book_in_open_year(ctx.pool(), booking,
                                   opening ? ledger::JournalDraft{company, journal, "Opening balance", "Opening"}
                                           : ledger::JournalDraft{company, journal, "Memoriaal", "Memorial"},
                                   api::requesting_user(ctx));
    if (!booked) return std::unexpected(std::move(booked.error()));
    json::Value answer = json::Value::object();
    answer["status"] = "booked";
    answer["transaction_id"] = booked->id;
    answer["current_closing_balance_before"] = amount_or_null(closing_before);
    answer["target_closing_balance"] = amount_or_null(target);
    // Keeps the sign that the booking lines lost, so a decrease of 800 is answered as -800.
    answer["correction_amount"] = mutation.to_string();
    answer["voorraad_account_id"] = body->voorraad_account_id;
    answer["kostprijs_account_id"] = body->kostprijs_account_id;
    answer["approval"] = booked->approval_json();
    return api::json_response(answer);
}

// Lists the company's agreed shares. With a year given they are sorted by stakeholder; without one
// the newest year comes first, and within a year the stakeholders follow in order.
api::HandlerResult list_profit_shares(api::Context& ctx, api::Query<json::OptionalFiscalYearQuery> query) {
    const std::string company(ctx.company_id());
    constexpr std::string_view columns =
        "SELECT id, stakeholder_id, fiscal_year, share_pct, fixed_interest_amount, notes FROM partner_profit_shares "
        "WHERE company_id = ?1";
    auto rows = query->fiscal_year
                    ? ctx.pool().query(std::string(columns) + " AND fiscal_year = ?2 ORDER BY stakeholder_id", company,
                                       *query->fiscal_year)
                    : ctx.pool().query(std::string(columns) + " ORDER BY fiscal_year DESC, stakeholder_id", company);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    std::vector<::annual_report::ProfitShareRow> items;
    for (const auto& row : *rows) {
        ::annual_report::ProfitShareRow item;
        item.id = row.get_at<std::int64_t>(0).value_or(0);
        item.company_id = company;
        item.stakeholder_id = row.get_at<std::string>(1).value_or("");
        item.fiscal_year = static_cast<std::int32_t>(row.get_at<std::int64_t>(2).value_or(0));
        // The share and the interest pass through as the text in the table, without conversion to
        // a number, so their decimals reach the client unchanged.
        item.share_pct = row.get_at<std::string>(3).value_or("");
        item.fixed_interest_amount = row.get_at<std::string>(4).value_or("");
        item.notes = row.get_at<std::optional<std::string>>(5).value_or(std::nullopt);
        items.push_back(std::move(item));
    }
    json::Value answer = json::Value::object();
    // Written to text and parsed back, so the items take the field names and form that
    // ProfitShareRow has in JSON and can sit inside the answer object.
    answer["items"] = json::Value::parse(json::to_json_string(items));
    return api::json_response(answer);
}

// Creates or replaces the agreement of one stakeholder for one year. Company, stakeholder and year
// form the key, so a second save updates the same row: the id and created_at stay, while share,
// interest, notes and updated_at change.
api::HandlerResult save_profit_share(api::Context& ctx, api::Json<::annual_report::ProfitShareRow> body) {
    const std::string& company = ctx.company_id();  // "report.custom" judged there by the route
    if (core::trim(body->stakeholder_id).empty()) {
        return std::unexpected(DomainError::validation("stakeholder_id is verplicht"));
    }
    // Parsing serves only as a check here. The text itself is stored, so "33.50" is not rewritten,
    // and text that is no number is refused before the write.
    if (!Decimal::parse(body->share_pct)) {
        return std::unexpected(DomainError::validation("share_pct '" + body->share_pct + "' is geen geldig getal"));
    }
    if (!Decimal::parse(body->fixed_interest_amount)) {
        return std::unexpected(DomainError::validation("fixed_interest_amount '" + body->fixed_interest_amount +
                                                       "' is geen geldig getal"));
    }
    // The share hangs under a stakeholder of this company, as the configuration import demands:
    // the table's key names a stakeholder anywhere in the installation. The check lies in the
    // statement itself, so a stakeholder moved or removed meanwhile writes nothing either; one
    // of another company is answered as one that does not exist.
    const std::string now = core::clock::now_sql_text();
    auto saved = ctx.pool().query_optional(
        "INSERT INTO partner_profit_shares (company_id, stakeholder_id, fiscal_year, share_pct, "
        "fixed_interest_amount, notes, created_at, updated_at) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7 WHERE EXISTS "
        "(SELECT 1 FROM stakeholders WHERE id = ?2 AND company_id = ?1) ON CONFLICT(company_id, stakeholder_id, "
        "fiscal_year) DO UPDATE SET share_pct = excluded.share_pct, fixed_interest_amount = "
        "excluded.fixed_interest_amount, notes = excluded.notes, updated_at = excluded.updated_at RETURNING id",
        company, body->stakeholder_id, body->fiscal_year, body->share_pct, body->fixed_interest_amount, body->notes,
        now);
    if (!saved) return std::unexpected(storage_error(saved.error()));
    // The statement returns the id after an insert as well as after an update. No row therefore
    // means that the EXISTS condition failed: the company has no such stakeholder.
    if (!saved->has_value()) return std::unexpected(DomainError::not_found("Stakeholder", body->stakeholder_id));
    json::Value answer = json::Value::object();
    answer["id"] = (*saved)->get_at<std::int64_t>(0).value_or(0);
    answer["status"] = "saved";
    return api::json_response(answer);
}

// The company is part of the condition, so an id from another company deletes nothing.
api::HandlerResult delete_profit_share(api::Context& ctx, api::Query<json::RequiredIntItemQuery> query) {
    auto deleted = ctx.pool().execute("DELETE FROM partner_profit_shares WHERE id = ?1 AND company_id = ?2", query->id,
                                      ctx.company_id());
    if (!deleted) return std::unexpected(storage_error(deleted.error()));
    // Zero deleted rows is answered as not found, which also applies when the same delete is sent
    // a second time.
    if (*deleted == 0) return std::unexpected(DomainError::not_found("ProfitShare", std::to_string(query->id)));
    return api::status_response("deleted");
}

}  // namespace routes::annual_report
