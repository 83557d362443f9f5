/*
 * Values open foreign-currency items at a day's rate and books the exchange differences.
 * compute_in nets each item, drops settled ones, adds what earlier revaluations moved and compares
 * the sum with the item's value at the rate. compute returns that list and writes nothing; apply
 * builds it inside a write transaction, books it through the ledger and records one delta per
 * item. Those records are what earlier_deltas reads on the next run, so booking and records must
 * be committed together. Deltas follow the item's natural direction: positive means a larger
 * receivable or a larger debt.
 */
#include "modules/currency/revaluation.hpp"

#include <map>
#include <tuple>
#include <utility>

#include "core/text.hpp"
#include "modules/currency/public/rates.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/ledger/public/writer.hpp"
#include "shared/settings.hpp"
#include "sql/repository_support.hpp"

namespace currency::revaluation {

namespace {

using storage_sqlite::support::lift;

using Key = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>, std::string>;
// An item's key where it lies, to look earlier deltas up without copying the key's texts.
using KeyView =
    std::tuple<std::string_view, std::optional<std::string_view>, std::optional<std::string_view>, std::string_view>;
using Deltas = std::map<Key, core::Decimal, std::less<>>;

core::DomainError out_of_range() {
    return core::DomainError::storage("A revaluation amount exceeds the range of exact decimals");
}

// NULL becomes nullopt, so a record without a relation or invoice gets the same key as an open
// item without one.
std::optional<std::string> optional_text(const sqlite::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return std::nullopt;
}

// What earlier applies up to the period already moved each item by, in its natural direction.
template <class Database>
core::DomainResult<Deltas> earlier_deltas(Database& db, std::string_view company_id, std::int32_t year,
                                          std::int32_t period) {
    // Year and period compare as a pair: for period 3 of 2024 this takes all earlier years and
    // periods 1 to 3 of 2024. The period itself is included, so applying it a second time books
    // only what has changed since.
    auto rows =
        lift(db.query("SELECT account_id, relation_id, invoice_ref, currency, delta FROM currency_revaluations "
                      "WHERE company_id = ?1 AND (fiscal_year < ?2 OR (fiscal_year = ?2 AND period_number <= ?3))",
                      company_id, std::int64_t{year}, std::int64_t{period}));
    if (!rows) return std::unexpected(std::move(rows.error()));
    Deltas out;
    for (const sqlite::Row& row : *rows) {
        // An unreadable delta stops the run. Skipping it would leave the item's earlier movement
        // out of the sum, and that difference would be booked again.
        auto delta = core::Decimal::parse(row.get_at<std::string>(4).value_or(""));
        if (!delta)
            return std::unexpected(core::DomainError::storage("Invalid revaluation delta in DB: " + delta.error()));
        Key key{row.get_at<std::string>(0).value_or(""), optional_text(row.at(1)), optional_text(row.at(2)),
                row.get_at<std::string>(3).value_or("")};
        // Several revaluations of one item share a key and are added up: deltas of 20.00 and -5.00
        // leave 15.00.
        auto& sum = out[std::move(key)];
        auto added = sum.checked_add(*delta);
        if (!added) return std::unexpected(out_of_range());
        sum = *added;
    }
    return out;
}

// 5 at scale 3 is 0.005, half a cent: an amount smaller than this rounds to 0.00 and counts as
// settled.
const core::Decimal& settled_below() {
    static const core::Decimal value = *core::Decimal::from_scaled(5, 3);
    return value;
}
// 1 at scale 2 is 0.01, the smallest step a delta rounded to cents can take, so only a zero delta
// lies below it.
const core::Decimal& smallest_delta() {
    static const core::Decimal value = *core::Decimal::from_scaled(1, 2);
    return value;
}

// Compares the size without the sign, and strictly: -0.004 is below 0.005, while 0.005 itself is
// not. A subtraction that overflows answers false, so the item is kept rather than dropped.
bool below(const core::Decimal& value, const core::Decimal& limit) {
    auto gap = value.abs().checked_sub(limit);
    return gap && gap->is_negative();
}

}  // namespace

core::DomainResult<core::Decimal> total_delta(std::span<const Item> items) {
    core::Decimal total;
    for (const Item& item : items) {
        auto sum = total.checked_add(item.delta);
        if (!sum) return std::unexpected(out_of_range());
        total = *sum;
    }
    return total;
}

// The first two characters decide: "1600" is a payable, "1300" is not. compute_in uses this for
// the sign of an item and apply for the side it books on, so both must go by the same rule or the
// entries would point the wrong way.
bool is_payable(std::string_view account_id) { return account_id.starts_with("16"); }

// Takes the period as a calendar month and gives its last day: 2024 and 2 give 2024-02-29. The
// range checks come first because the casts to unsigned would turn a negative period into a huge
// month.
std::optional<core::Date> default_as_of(std::int32_t year, std::int32_t period) {
    if (period < 1 || period > 12) return std::nullopt;
    if (year < core::Date::min_year || year > core::Date::max_year) return std::nullopt;
    return core::Date::from_ymd(year, static_cast<unsigned>(period),
                                core::Date::days_in_month(year, static_cast<unsigned>(period)));
}

namespace {

// compute on a pool or on a caller's connection: every read goes through `db`.
template <class Database>
core::DomainResult<Items> compute_in(Database& db, std::string_view company_id, std::int32_t year, std::int32_t period,
                                     const core::Date& as_of) {
    if (period < 1 || period > 12) {
        return std::unexpected(core::DomainError::validation(
            core::key_text("error.invalid_period", {{"period", std::to_string(period)}})));
    }
    const std::string base = storage_sqlite::get_setting(db, company_id, "base_currency", "EUR");
    auto groups = ledger::reads::foreign_items(db, company_id, base, year, period);
    if (!groups) return std::unexpected(std::move(groups.error()));
    auto earlier = earlier_deltas(db, company_id, year, period);
    if (!earlier) return std::unexpected(std::move(earlier.error()));

    // One lookup per currency: every item of a currency is valued at the same rate.
    std::map<std::string, std::optional<core::Decimal>, std::less<>> rates;
    Items items;
    // At most one per item: grown step by step, half a million items were copied over and over.
    items.reserve(groups->size());
    for (ledger::reads::ForeignItem& group : *groups) {
        auto open = group.foreign_debit.checked_sub(group.foreign_credit);
        auto booked = group.base_debit.checked_sub(group.base_credit);
        if (!open || !booked) return std::unexpected(out_of_range());
        // A debt lies on the credit side, so debit less credit is negative: 1000 owed reads as
        // -1000 and is flipped to 1000. Both amounts must flip together, or their difference would
        // mix directions.
        if (is_payable(group.account_id)) {
            open = open->negated();
            booked = booked->negated();
        }
        // Only the size counts here, so an overpaid item, whose open amount is negative, is still
        // revalued.
        if (below(*open, settled_below())) continue;
        // An invoice paid in base currency keeps its foreign amount open in the foreign bookings;
        // what the books hold of it in base currency, over every booking, tells it is settled.
        auto base_left = group.invoice_base_debit.checked_sub(group.invoice_base_credit);
        if (!base_left) return std::unexpected(out_of_range());
        // This balance was not flipped for payables and need not be, since the comparison ignores
        // the sign.
        if (below(*base_left, settled_below())) continue;
        // Earlier deltas are added to the booked amount so that only the further movement is left:
        // 900.00 booked and 20.00 from an earlier run count as 920.00. The key view points into
        // the group's own texts, which are moved away only at the end of the loop.
        if (auto found = earlier->find(KeyView{group.account_id, group.relation_id, group.invoice_ref, group.currency});
            found != earlier->end()) {
            booked = booked->checked_add(found->second);
            if (!booked) return std::unexpected(out_of_range());
        }
        auto cached = rates.find(group.currency);
        // A currency without a usable rate is cached too, as nullopt, so it is looked up once and
        // not again for each of its items.
        if (cached == rates.end()) {
            auto rate = valuation_rate(db, group.currency, base, as_of);
            if (!rate) return std::unexpected(std::move(rate.error()));
            cached = rates.emplace(group.currency, *rate).first;
        }
        // Items of a currency without a rate are left out of the list without an error; the other
        // currencies go on.
        if (!cached->second) continue;
        auto value = open->checked_mul(*cached->second);
        if (!value) return std::unexpected(out_of_range());
        // A receivable of 1000 USD booked at 900.00 and valued at 0.92 is now worth 920.00, a
        // delta of 20.00. Both sides are rounded to cents before the subtraction, so the delta
        // equals the difference of the two amounts reported with it.
        const core::Decimal current = value->round_dp(2);
        const core::Decimal historical = booked->round_dp(2);
        auto difference = current.checked_sub(historical);
        if (!difference) return std::unexpected(out_of_range());
        const core::Decimal delta = difference->round_dp(2);
        if (below(delta, smallest_delta())) continue;
        items.push_back(Item{.account_id = std::move(group.account_id),
                             .currency = std::move(group.currency),
                             .relation_id = std::move(group.relation_id),
                             .invoice_ref = std::move(group.invoice_ref),
                             .original_amount = *open,
                             .rate = *cached->second,
                             .historical_base = historical,
                             .current_base = current,
                             .delta = delta});
    }
    return items;
}

}  // namespace

core::DomainResult<Items> compute(sqlite::Pool& pool, std::string_view company_id, std::int32_t year,
                                  std::int32_t period, const core::Date& as_of) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    return compute_in(**connection, company_id, year, period, as_of);
}

core::DomainResult<Applied> apply(sqlite::Pool& pool, std::string_view company_id, std::int32_t year,
                                  std::int32_t period, const core::Date& as_of,
                                  const std::optional<std::string>& requested_by) {
    // Tested here as well as in compute_in, so that a bad period is refused without waiting for
    // the write lock.
    if (period < 1 || period > 12) {
        return std::unexpected(core::DomainError::validation(
            core::key_text("error.invalid_period", {{"period", std::to_string(period)}})));
    }
    // The write lock is taken before the items are computed: a second apply waits for the first
    // to commit and then sees its records, so two applies cannot book the same difference.
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto transaction = lift(sqlite::Transaction::begin_immediate(**connection));
    if (!transaction) return std::unexpected(std::move(transaction.error()));

    // On the transaction's connection: reads through the pool would wait for a second one with
    // this one held.
    auto items = compute_in(**connection, company_id, year, period, as_of);
    if (!items) return std::unexpected(std::move(items.error()));
    Applied applied;
    // With nothing to revalue no entry is booked and no record written; the caller gets an Applied
    // with its default members.
    if (items->empty()) return applied;

    sqlite::Connection& db = **connection;
    // The exchange-difference accounts of the shipped charts.
    const std::string gain_account = storage_sqlite::get_setting(db, company_id, "fx_gain_account", "92000");
    const std::string loss_account = storage_sqlite::get_setting(db, company_id, "fx_loss_account", "95000");
    const std::string journal = storage_sqlite::get_setting(db, company_id, "fx_journal_id", "MEMO");

    ledger::Transaction booking;
    booking.company_id = std::string(company_id);
    booking.journal_id = journal;
    booking.description =
        "Herwaardering vreemde valuta — periode " + std::to_string(period) + "/" + std::to_string(year);
    // The narrowing loses nothing, as the period was checked to be 1 to 12.
    booking.period_number = static_cast<std::uint8_t>(period);
    booking.fiscal_year = year;
    booking.date = as_of;
    std::int64_t line_nr = 0;
    bool gain_used = false;
    bool loss_used = false;
    for (const Item& item : *items) {
        const bool grew = !item.delta.is_negative();
        const bool payable = is_payable(item.account_id);
        // A larger receivable or a smaller debt is a gain; the other two are losses.
        const bool gain = grew != payable;
        (gain ? gain_used : loss_used) = true;
        // The ledger line carries the size and its side carries the direction, so both totals grow
        // by positive amounts, losses included.
        const core::Decimal amount = item.delta.abs();
        auto& total = gain ? applied.total_gain : applied.total_loss;
        auto sum = total.checked_add(amount);
        if (!sum) return std::unexpected(out_of_range());
        total = *sum;
        // The item's own side: a receivable grows by a debit, a payable by a credit.
        const auto item_side = (grew != payable) ? formats::DebitCredit::Debit : formats::DebitCredit::Credit;
        const auto counter_side =
            item_side == formats::DebitCredit::Debit ? formats::DebitCredit::Credit : formats::DebitCredit::Debit;
        const std::string text = "Koersverschil " + item.currency + " factuur " + item.invoice_ref.value_or("-");
        // A receivable that grew by 20.00 is debited 20.00 against a credit on the gain account; a
        // debt that grew by 20.00 is credited against a debit on the loss account. Foreign
        // currency and amount stay empty because only the value in base currency moves, not what
        // is owed in the foreign one.
        ledger::TransactionLine line{.line_nr = ++line_nr,
                                     .account_id = item.account_id,
                                     .doc_ref = item.invoice_ref,
                                     .effective_date = as_of,
                                     .description = text,
                                     .amount = amount,
                                     .debit_credit = item_side,
                                     .relation_id = item.relation_id,
                                     .invoice_ref = item.invoice_ref,
                                     .base_amount = amount,
                                     .foreign_currency = std::nullopt,
                                     .foreign_amount = std::nullopt};
        // Pushed as a copy, because the same line is then changed into its counter line. Each item
        // gives two lines of equal amount on opposite sides, numbered 1 and 2, then 3 and 4, so
        // the entry balances pair by pair.
        booking.lines.push_back(line);
        line.line_nr = ++line_nr;
        line.account_id = gain ? gain_account : loss_account;
        line.doc_ref = std::nullopt;
        line.debit_credit = counter_side;
        booking.lines.push_back(std::move(line));
    }

    // A counter account the chart lacks is refused naming the setting that chose it, so the user
    // knows what to set rather than which account the books miss.
    std::string missing;
    for (const auto& [setting, account, used] : {std::tuple{"fx_gain_account", &gain_account, gain_used},
                                                 std::tuple{"fx_loss_account", &loss_account, loss_used}}) {
        // An account is checked only when a line uses it: a run with gains alone goes through
        // without a loss account in the chart.
        if (!used) continue;
        auto exists = ledger::account_exists(db, company_id, *account);
        if (!exists) return std::unexpected(std::move(exists.error()));
        // With both absent under the default settings the text reads
        // "fx_gain_account=92000,fx_loss_account=95000", so one refusal names them together.
        if (!*exists) missing += (missing.empty() ? "" : ",") + std::string(setting) + "=" + *account;
    }
    if (!missing.empty()) {
        return std::unexpected(core::DomainError::validation(
            core::key_text("error.revaluation.accounts_missing", {{"accounts", missing}})));
    }

    // Booked on the connection that holds the transaction, so the entry and the records below are
    // kept or dropped as one.
    auto booked = ledger::book_in(db, booking, {.requested_by = requested_by});
    if (!booked) return std::unexpected(std::move(booked.error()));
    std::int64_t item_nr = 0;
    for (const Item& item : *items) {
        auto recorded = lift(db.execute(
            "INSERT INTO currency_revaluations (company_id, transaction_id, item_nr, fiscal_year, period_number, "
            "as_of, account_id, relation_id, invoice_ref, currency, original_amount, rate, delta) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
            company_id, booked->id, ++item_nr, std::int64_t{year}, std::int64_t{period}, as_of.to_string(),
            item.account_id, item.relation_id, item.invoice_ref, item.currency, item.original_amount.to_string(),
            item.rate.to_string(), item.delta.to_string()));
        if (!recorded) return std::unexpected(std::move(recorded.error()));
    }
    if (auto committed = lift(transaction->commit()); !committed) return std::unexpected(std::move(committed.error()));
    // Filled in after the commit has succeeded, so a returned transaction id refers to an entry
    // that was kept.
    applied.transaction_id = booked->id;
    applied.count = static_cast<std::int64_t>(items->size());
    applied.held = booked->held;
    applied.requests = booked->requests;
    return applied;
}

}  // namespace currency::revaluation
